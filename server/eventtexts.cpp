/*
 * Builds the log's lines by joining fixed wording with the endpoint, host, name or message passed
 * in, keeping no state.
 */
#include "eventtexts.h"

namespace EventText {

QString started(const QString &endpoint)
{
    return QStringLiteral(" server strated at ") + endpoint;
}

QString notStarted(const QString &endpoint)
{
    return QStringLiteral(" server not strated at ") + endpoint;
}

QString stopped(const QString &endpoint)
{
    return QStringLiteral(" server stopped at ") + endpoint;
}

QString invalidAddress(const QString &host)
{
    return QStringLiteral(" invalid address ") + host;
}

QString joined(const QString &name)
{
    return QLatin1Char(' ') + name + QStringLiteral(" joined");
}

QString left(const QString &name)
{
    return QLatin1Char(' ') + name + QStringLiteral(" left");
}

// "hi" from ann to bob and eve gives " message from ann: hi to bob,eve"; with no users it ends in
// " to all".
QString message(const QString &message, const QString &from, const QStringList &users)
{
    return QStringLiteral(" message from ") + from + QStringLiteral(": ") + message +
           (users.isEmpty() ? QStringLiteral(" to all")
                            : QStringLiteral(" to ") + users.join(QLatin1Char(',')));
}

} // namespace EventText
