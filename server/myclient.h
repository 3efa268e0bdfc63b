#pragma once

#include "frameparser.h"
#include "readscheduler.h"
#include "sendqueue.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class DirectSocket;
class MyServer;

// One accepted connection: reads its frames, handles its login, passes its messages on, and holds
// what is still to be sent to it.
class MyClient : public QObject
{
    Q_OBJECT

public:
    MyClient(qintptr socketDescriptor, MyServer *server, QObject *parent);

    // The name a connection bears until its login is accepted; it fails the name rule.
    static const QString unknownName;

    const QString &name() const { return _name; }
    bool isLoggedIn() const { return _isLoggedIn; }
    // When the connection is closed if it has not logged in by then; users may idle.
    const QDeadlineTimer &loginDeadline() const { return _loginDeadline; }

    DirectSocket *socket() const { return _sok; }
    SendQueue &queue() { return _queue; }

    // What is left of the input after a share of it has been read.
    enum class Input
    {
        Drained,  // nothing: the socket signals readyRead() when more arrives
        Left,     // the share is used up, and there may be more
        HeldBack, // a frame of it went to a queue over the cap
    };
    // Reads and handles the frames that have arrived, within share.
    Input readShare(const ReadScheduler::Share &share);

    // Queues a frame for the peer.
    void send(const QByteArray &frame);

    void closeForNoLogin();
    // The peer has stopped reading what it is sent: the connection is closed.
    void dropSlowReader();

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

    DirectSocket *_sok;
    MyServer *_server;
    QDeadlineTimer _loginDeadline; // from the hand-over
    FrameParser _parser;           // holds the connection's pending _blockSize
    SendQueue _queue;
    QString _name = unknownName;
    bool _isLoggedIn = false;
    bool _ended = false;      // the end has been handled: the object is about to go
    QStringList _errorsAtEnd; // of a lost connection: the operator hears of them once it has ended
};
