#pragma once

#include "framereader.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class MyServer;
class UnbufferedSocket;

// One accepted connection: reads its frames, handles its login, passes its messages on.
class MyClient : public QObject
{
    Q_OBJECT
    friend class MyServer;

public:
    MyClient(qintptr socketDescriptor, MyServer *server, QObject *parent);

    // The name a connection bears until its login is accepted; it fails the name rule.
    static const QString unknownName;

    // Unsent bytes one connection may hold once its socket has been given what the system would
    // take of them. A user who reads keeps up within a few frames of at most 64 KiB; 4 MiB left
    // over means that the peer has stopped reading, and holding more would let one stalled peer
    // grow the server until it dies. Such a connection is dropped.
    static constexpr qint64 maxBacklog = qint64(4) * 1024 * 1024;
    // Bytes of queued frames handed to the socket in one write.
    static constexpr qint64 writeChunk = qint64(64) * 1024;
    // Frames for a peer that has fallen behind are copied into buffers of up to this many bytes.
    static constexpr qsizetype smallFrames = 1024;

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
    // Queues a frame; MyServer has the queue written at the start of the next pass.
    void send(const QByteArray &frame);
    void flush(QByteArray &scratch);
    void flushLater();
    void dropSlowReader(qint64 backlog);
    // What the end of the connection means for the registry, the window and the other users;
    // once, when the socket reports it or when an error has already closed the socket.
    void end();
    void closeForNoLogin();
    // Whether the system has ended the connection, which the socket may not have reported yet.
    bool connectionLost() const;

    UnbufferedSocket *_sok;
    MyServer *_server;
    // From the hand-over; MyServer closes the connection when it passes before a login is
    // accepted. Users may idle.
    QDeadlineTimer _loginDeadline;
    FrameReader _reader; // holds the connection's pending _blockSize
    // Frames not yet handed to the socket; each shares its bytes with the frame's other recipients.
    QList<QByteArray> _outbox;
    qint64 _outboxBytes = 0;
    bool _flushQueued = false;
    QString _name = unknownName;
    bool _isLoggedIn = false;
    bool _takenOver = false; // the socket took the descriptor; if not, the object is deleted
    int _openErrorBoxes = 0; // while one is open, the socket that reported the error must live
    bool _ended = false;
    bool _dropping = false; // over the backlog cap: nothing more is written, the abort is queued
};
