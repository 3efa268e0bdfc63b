#pragma once

#include <QString>
#include <QStringList>

// The texts with which the server's log tells what happens, the window's and the service's
// alike. Each begins with the blank that follows the log line's time stamp.
namespace EventText {

// endpoint: address and port as "address:port".
QString started(const QString &endpoint);
QString notStarted(const QString &endpoint);
QString stopped(const QString &endpoint);
QString invalidAddress(const QString &host);
QString joined(const QString &name);
QString left(const QString &name);
// A chat message, to all (users empty) or to the users named.
QString message(const QString &message, const QString &from, const QStringList &users);

} // namespace EventText
