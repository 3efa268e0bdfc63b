#pragma once

#include "clientlistener.h"
#include "connectionsocket.h"
#include "frameparser.h"
#include "readableconnection.h"
#include "sendqueue.h"
#include "writableconnection.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class MyServer;

// One accepted connection, over a TCP connection of its own or a WebSocket of the chat's web page
// alike: reads its frames, handles its login, passes its messages on, and holds what is still to
// be sent to it. It tells what happens to it by its signals and to its listener (input waiting,
// something to write, its queue over the cap, its end), and the server's passes read and write it
// through the two interfaces it implements.
class MyClient : public QObject,
                 public ReadableConnection,
                 public WritableConnection,
                 private ConnectionSocket::Owner
{
    Q_OBJECT

public:
    // Takes over socket, an open connection's, as its child.
    MyClient(ConnectionSocket *socket, MyServer *server, QObject *parent);

    // The name a connection bears until its login is accepted; it fails the name rule.
    static const QString unknownName;

    // Why a connection ended.
    enum class End : quint8
    {
        None,       // it has not
        Closed,     // the peer closed it, or shut down its sending
        Reset,      // the peer reset it
        Lost,       // the system gave it up (a timeout, a network error)
        SlowReader, // the server dropped it: its peer had stopped reading
        NoLogin,    // the server closed it: it had not logged in by its deadline
        Refused,    // its socket closed it: the peer sent what its carriage does not carry
    };

    // Why a login was refused.
    enum class Refusal : quint8
    {
        InvalidName, // the name fails the name rule
        NameTaken,   // a connection bears the name already
    };

    const QString &name() const { return _name; }
    bool isLoggedIn() const { return _isLoggedIn; }
    // When the connection is closed if it has not logged in by then; users may idle.
    const QDeadlineTimer &loginDeadline() const { return _loginDeadline; }
    // Whether it holds an open connection whose input it handles: the server has not decided to
    // close it.
    bool isOpen() const;
    // Why it ended, once it has, or the server has decided that it ends.
    End endReason() const { return _end; }
    // Whether frames wait for its socket to take them.
    bool hasUnsent() const;

    ConnectionSocket *socket() const { return _sok; }

    // Who hears of its input, its output and its end (ClientListener); set by the server before
    // the event loop runs again, and for good.
    void setListener(ClientListener *listener) { _listener = listener; }

    // Queues a frame for the peer; whether the queue is over the cap now, so that the sender of
    // the frame must wait.
    bool send(const QByteArray &frame);

    void closeForNoLogin();

signals:
    void addUserToGui(const QString &name);
    void removeUserFromGui(const QString &name);
    void removeUser(MyClient *client);
    void messageToGui(const QString &message, const QString &from, const QStringList &users);

private:
    // What the socket tells.
    void onDisconnect() override;
    void onReadyRead() override;
    void onReadyWrite() override;
    void onError(QAbstractSocket::SocketError socketError) override;

    // Where the connection is in its life.
    enum class Stage : quint8
    {
        Open,    // its input is handled
        Closing, // the server has closed it: the socket reports its end
        Ended,   // its end has been handled; what is queued is still being handed over
        Closed,  // closed; the object is about to go
    };

    Input readShare(const Share &share) override;
    SendQueue &queue() override { return _queue; }
    qint64 write(const char *data, qint64 size) override;
    void written() override;
    bool handingOver() const override { return _stage == Stage::Ended; }
    // The peer has stopped reading what it is sent: the connection is closed.
    void stalled() override;

    // Whether the sender must wait: a queue that a frame went to is over the cap.
    bool dispatch(quint8 code, const QByteArray &payload);
    bool login(const QString &name);
    bool sendUserList();
    bool sendCommand(quint8 code);
    // The server closes the connection: nothing more of its input is handled.
    void closeHere(End why);
    // Closes the socket, has the server forget the connection, and goes.
    void finish();

    ConnectionSocket *_sok;
    MyServer *_server;
    ClientListener *_listener = nullptr;
    QDeadlineTimer _loginDeadline; // from the hand-over
    FrameParser _parser;           // holds the connection's pending _blockSize
    SendQueue _queue;
    QString _name = unknownName;
    bool _isLoggedIn = false;
    bool _dispatching = false; // a frame of its own is being handled: what it is sent answers it
    Stage _stage = Stage::Open;
    End _end = End::None;
    QStringList _errorsAtEnd; // of a lost connection: the operator hears of them once it has ended
};
