#pragma once

#include <QAbstractSocket>
#include <QString>

// The text that chat-server and chat-client show in a box for an error of a peer's socket, with
// the socket's own errorString(); empty for RemoteHostClosedError, which is no error to either:
// each reports the end of the connection its own way.
QString socketErrorText(QAbstractSocket::SocketError error, const QString &errorString);
