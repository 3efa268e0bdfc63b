#pragma once

#include "framereader.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class MyServer;
class QTcpSocket;

// One accepted connection: reads its frames, handles its login, passes its messages on.
class MyClient : public QObject
{
    Q_OBJECT
    friend class MyServer;

public:
    MyClient(qintptr socketDescriptor, MyServer *server, QObject *parent);

    // The name a connection bears until its login is accepted; it fails the name rule.
    static const QString unknownName;

    // Unsent bytes one connection may hold. A user who keeps up lags by a few frames of at most
    // 64 KiB; a backlog of 4 MiB means that the peer has stopped reading, and holding more would
    // let one stalled peer grow the server until it dies. Such a connection is dropped.
    static constexpr qint64 maxBacklog = qint64(4) * 1024 * 1024;

signals:
    void addUserToGui(const QString &name);
    void removeUserFromGui(const QString &name);
    void removeUser(MyClient *client);
    void messageToGui(const QString &message, const QString &from, const QStringList &users);

private slots:
    void onConnect();
    void onDisconnect();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError socketError);

private:
    void dispatch(quint8 code, const QByteArray &payload);
    void login(const QString &name);
    void sendUserList();
    void sendCommand(quint8 code);
    void send(const QByteArray &frame);
    void dropSlowReader();
    // What the end of the connection means for the registry, the window and the other users;
    // once, when the socket reports it or when an error has already closed the socket.
    void end();
    void closeForNoLogin();
    // Whether the system has ended the connection, which the socket may not have reported yet.
    bool connectionLost() const;

    QTcpSocket *_sok;
    MyServer *_server;
    FrameReader _reader; // holds the connection's pending _blockSize
    QString _name = unknownName;
    bool _isLoggedIn = false;
    bool _takenOver = false; // the socket took the descriptor; if not, the object is deleted
    int _openErrorBoxes = 0; // while one is open, the socket that reported the error must live
    bool _ended = false;
    bool _dropping = false; // past the backlog cap: nothing more is written, the abort is queued
    QTimer _loginTimer;     // from the hand-over until a login is accepted; users may idle
};
