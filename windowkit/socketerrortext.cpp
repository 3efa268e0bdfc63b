/*
 * Picks the message by one switch on the error code: two errors get fixed wording, and errorString
 * is used only in the default branch.
 */
#include "socketerrortext.h"

QString socketErrorText(QAbstractSocket::SocketError error, const QString &errorString)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return QString();
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The host was not found");
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("The connection was refused by the peer.");
    default:
        return QStringLiteral("The following error occurred: ") + errorString;
    }
}
