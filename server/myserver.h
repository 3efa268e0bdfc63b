#pragma once

#include "acceptguard.h"
#include "backlogjudge.h"
#include "clientlistener.h"
#include "connectiongate.h"
#include "heaptrimmer.h"
#include "myclient.h"
#include "readscheduler.h"
#include "writescheduler.h"

#ifndef CHAT_SERVER_HEADLESS
#include <QColor>
#endif
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMetaMethod>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <optional>

// The listener and the registry of users; delivers every frame that goes to more than one peer.
// It wires each connection's signals to the window and to itself, listens to each connection for
// the passes that read and write the connections, and tells a log of each connection's life. It
// takes connections from another listener too (the chat's web page's), which it counts with its
// own (ConnectionGate).
class MyServer : public QTcpServer, public ConnectionGate, private ClientListener
{
    Q_OBJECT

public:
    // window receives three signals of every connection object, those of them that it has slots
    // for (onAddUserToGui, onRemoveUserFromGui, onMessageToGui); it may be null.
    MyServer(QObject *window, QObject *parent);

    // Connections the system may hold for the server before it accepts them (capped by the
    // system's own limit, net.core.somaxconn on Linux).
    static constexpr int listenBacklog = 4096;

    bool startServer(const QHostAddress &address, quint16 port);

    // How long an accepted connection may take to log in before it is closed. chat-client logs
    // in the moment it has connected; a connection that has not done so within a minute is held
    // by something else, and each one holds a descriptor and up to 64 KiB of an unfinished frame
    // for as long as it stays.
    static constexpr std::chrono::milliseconds defaultLoginDeadline = std::chrono::seconds(60);

    // The deadline of the connections accepted from now on. The window keeps the default; a
    // test of the deadline cannot wait a minute.
    std::chrono::milliseconds loginDeadline() const { return _loginDeadline; }
    void setLoginDeadline(std::chrono::milliseconds deadline) { _loginDeadline = deadline; }

    // The most connections that one peer address may hold at once; 0, the default, for no limit.
    // A new connection from an address that holds as many is closed at once, before anything is
    // built for it. A lower limit leaves the connections open that are past it.
    int maxPerAddress() const { return _maxPerAddress; }
    void setMaxPerAddress(int most) { _maxPerAddress = most; }
    // The connections that each peer address holds: accepted, and their sockets not closed yet.
    const QHash<QHostAddress, int> &connectionsPerAddress() const { return _perAddress; }

    void watchListener(QTcpServer *listener) override;
    bool admit(const PeerEndpoint &peer) override;
    void release(const QHostAddress &address) override;

    // Whether the server has nothing left to do until a peer acts: no connection waits to be
    // read, no write pass is due, no queue waits for its socket, and none is over the cap. For
    // tests; it looks at every connection.
    bool isIdle() const;
    // A connection's error, for the operator: errorToGui() carries it to whoever shows it.
    void reportError(const QString &text) { emit errorToGui(text); }
    // A connection's login, accepted (previousName: the name it bore until now, if it was logged
    // in) or refused: loggedIn() and loginRefused() tell it with the peer's address.
    void reportLogin(const MyClient *client, const QString &previousName);
    void reportLoginRefused(const MyClient *client, const QString &nameAsSent,
                            MyClient::Refusal reason);

    QStringList onlineUserNames() const;
    bool isValidName(const QString &name) const;
    bool isNameTaken(const QString &name) const;

    // Each delivery tells whether a queue that it added to is over the cap now: whoever caused
    // it must wait (ReadScheduler).
    bool sendUserJoined(const QString &name);
    bool sendUserLeft(const QString &name);
    bool sendPublicMessage(const QString &message, const QString &from);
    bool sendPrivateMessage(const QString &message, const QStringList &users, const QString &from);
    bool sendPublicServerMessage(const QString &message);
    bool sendPrivateServerMessage(const QString &message, const QStringList &users);

signals:
#ifndef CHAT_SERVER_HEADLESS
    // For lines of the window's log in the window's colours; nothing emits it.
    void addLogToGui(const QString &string, const QColor &color = Qt::black);
#endif
    // A connection's error, in the text of the box the operator's window shows for it.
    void errorToGui(const QString &text);

    // A connection's life with its peer, for a log; the window takes none of these. Accepted;
    // closed at once, the limit of its address reached; logged in (previousName empty unless it
    // was logged in under that name); a login refused; ended (name empty unless it was logged
    // in), when its end is handled and the others have been told.
    void connectionAccepted(const PeerEndpoint &peer);
    void connectionRefused(const PeerEndpoint &peer, int limit);
    void loggedIn(const QString &name, const QString &previousName, const PeerEndpoint &peer);
    void loginRefused(const QString &nameAsSent, MyClient::Refusal reason,
                      const PeerEndpoint &peer);
    void connectionEnded(const QString &name, const PeerEndpoint &peer, MyClient::End reason);

public slots:
    // Takes over the socket of a connection that another listener has accepted, admitted and
    // handed on (the web page's WebSocket, once it has opened): a user like any other from now
    // on, its login deadline included.
    void addConnection(ConnectionSocket *socket);
    void onMessageFromGui(const QString &message, const QStringList &users);
    void onRemoveUser(MyClient *client);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // What the connections tell, for the passes.
    void inputWaiting(MyClient *client) override;
    void outputWaiting(MyClient *client, bool atOnce) override;
    void queueToJudge(MyClient *client) override;
    // The connection's socket is closed: its descriptor is free.
    void closed(MyClient *client) override;

    // Writes one frame to each registered connection that wants it, in registry order.
    // Whether a queue it added to is over the cap now.
    template <typename Wants> bool deliver(const std::optional<QByteArray> &frame, Wants wants);
    // Closes the connections whose login deadline has passed, and waits for the next one.
    void closeLateLogins();

    // A signal of the connections and the window's slot for it.
    struct WindowWire
    {
        QMetaMethod signal;
        QMetaMethod slot;
    };

    QList<MyClient *> _clients; // in order of acceptance; owned as QObject children
    QObject *_window;
    QList<WindowWire> _windowWires;
    int _maxPerAddress = 0;
    QHash<QHostAddress, int> _perAddress; // no entry for an address that holds none
    ReadScheduler _reads;
    WriteScheduler _writes;
    BacklogJudge _backlog;
    AcceptGuard _acceptGuard{this};            // accepting waits while descriptors have run out
    QList<QPointer<AcceptGuard>> _otherGuards; // those of the other listeners, their children
    HeapTrimmer _heapTrimmer;                  // what a burst took goes back to the system
    std::chrono::milliseconds _loginDeadline = defaultLoginDeadline;
    QTimer _lateLogins; // one for all connections: a timer each would cost each user its memory
};
