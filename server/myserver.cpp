#include "myserver.h"

#include "buildframe.h"
#include "commands.h"
#include "directsocket.h"
#include "myclient.h"
#include "names.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(6, 3, 0) && defined(Q_OS_UNIX)
#include <sys/socket.h>
#endif

#include <unistd.h>

MyServer::MyServer(QObject *window, QObject *parent) : QTcpServer(parent), _window(window)
{
    if (window) {
        // By signature: the server knows the window only as a QObject. Looked up once here, so
        // that each connection is wired without a look-up of its own.
        const std::pair<QMetaMethod, const char *> wires[] = {
            {QMetaMethod::fromSignal(&MyClient::addUserToGui), "onAddUserToGui(QString)"},
            {QMetaMethod::fromSignal(&MyClient::removeUserFromGui), "onRemoveUserFromGui(QString)"},
            {QMetaMethod::fromSignal(&MyClient::messageToGui),
             "onMessageToGui(QString,QString,QStringList)"},
        };
        const QMetaObject *meta = window->metaObject();
        for (const auto &[signal, slot] : wires) {
            const int index = meta->indexOfSlot(slot);
            if (index >= 0)
                _windowWires.append({signal, meta->method(index)});
        }
    }
    connect(&_reads, &ReadScheduler::passEnded, &_writes, &WriteScheduler::writeDue);
    connect(&_reads, &ReadScheduler::passEnded, &_heapTrimmer, &HeapTrimmer::busy);
    connect(&_writes, &WriteScheduler::withinCap, &_backlog, &BacklogJudge::withinCap);
    connect(&_backlog, &BacklogJudge::caughtUp, &_reads, &ReadScheduler::release);
    _lateLogins.setSingleShot(true);
    connect(&_lateLogins, &QTimer::timeout, this, &MyServer::closeLateLogins);
}

bool MyServer::startServer(const QHostAddress &address, quint16 port)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    // Thousands of users may connect at once (after a network outage, say); with Qt's queue of
    // 50 the rest would wait for their connection attempts to be repeated, seconds later.
    setListenBacklogSize(listenBacklog);
#endif
    const bool listening = listen(address, port);
#if QT_VERSION < QT_VERSION_CHECK(6, 3, 0) && defined(Q_OS_UNIX)
    // Qt 5 listens with a queue of 50 and has no setter; a second listen() sets the length.
    if (listening)
        ::listen(int(socketDescriptor()), listenBacklog);
#endif
    if (listening)
        _acceptGuard.watchListener();
    qDebug() << (listening ? "Server started at" : "Server not started at") << address << ":"
             << port;
    return listening;
}

void MyServer::incomingConnection(qintptr socketDescriptor)
{
    const PeerEndpoint peer = peerEndpoint(socketDescriptor);
    if (!admit(peer)) {
        ::close(int(socketDescriptor)); // nothing is built for it
        return;
    }
    auto *sok = new DirectSocket(nullptr);
    if (!sok->setSocketDescriptor(socketDescriptor, peer)) { // it closed the descriptor
        qDebug() << "Client not taken over" << socketDescriptor << ":" << sok->errorString();
        delete sok; // not registered: nobody knew of it
        release(peer.address);
        return;
    }
    addConnection(sok);
}

void MyServer::watchListener(QTcpServer *listener)
{
    auto *guard = listener->findChild<AcceptGuard *>(QString(), Qt::FindDirectChildrenOnly);
    if (!guard) {
        guard = new AcceptGuard(listener);
        _otherGuards.append(guard);
    }
    guard->watchListener();
}

bool MyServer::admit(const PeerEndpoint &peer)
{
    // A peer without an address has reset its connection already, which ends at once.
    if (_maxPerAddress > 0 && !peer.address.isNull() &&
        _perAddress.value(peer.address) >= _maxPerAddress) {
        emit connectionRefused(peer, _maxPerAddress);
        return false;
    }
    ++_perAddress[peer.address]; // until its socket is closed
    // Every listener takes its descriptors from the same table.
    _acceptGuard.accepted();
    for (AcceptGuard *guard : std::as_const(_otherGuards)) {
        if (guard)
            guard->accepted();
    }
    return true;
}

void MyServer::release(const QHostAddress &address)
{
    const auto counted = _perAddress.find(address);
    Q_ASSERT(counted != _perAddress.end()); // each connection is counted from its admission on
    if (counted != _perAddress.end() && --*counted == 0)
        _perAddress.erase(counted);
    _acceptGuard.released();
    for (AcceptGuard *guard : std::as_const(_otherGuards)) {
        if (guard)
            guard->released();
    }
}

void MyServer::addConnection(ConnectionSocket *socket)
{
    auto *client = new MyClient(socket, this, this);
    emit connectionAccepted(socket->peer());
    for (const WindowWire &wire : std::as_const(_windowWires))
        connect(client, wire.signal, _window, wire.slot);
    connect(client, &MyClient::removeUser, this, &MyServer::onRemoveUser);
    client->setListener(this);
    _clients.append(client);
    if (!_lateLogins.isActive())
        _lateLogins.start(_loginDeadline);
}

void MyServer::closeLateLogins()
{
    qint64 nextMs = -1;                                // till the next deadline; -1: none
    for (MyClient *client : std::as_const(_clients)) { // a close ends its connection later
        if (client->isLoggedIn() || !client->isOpen()) // or closed, its end under way
            continue;
        if (client->loginDeadline().hasExpired())
            client->closeForNoLogin();
        else if (nextMs < 0 || client->loginDeadline().remainingTime() < nextMs)
            nextMs = client->loginDeadline().remainingTime();
    }
    if (nextMs >= 0)
        _lateLogins.start(std::chrono::milliseconds(nextMs));
}

void MyServer::onRemoveUser(MyClient *client)
{
    _clients.removeOne(client);
    _reads.forget(client);
    emit connectionEnded(client->isLoggedIn() ? client->name() : QString(),
                         client->socket()->peer(), client->endReason());
}

void MyServer::inputWaiting(MyClient *client)
{
    _reads.ready(client);
}

void MyServer::outputWaiting(MyClient *client, bool atOnce)
{
    _writes.schedule(client, atOnce);
}

void MyServer::queueToJudge(MyClient *client)
{
    _backlog.startJudging(client);
}

void MyServer::closed(MyClient *client)
{
    _writes.forget(client);
    _backlog.forget(client);
    // A web connection is counted by the listener that admitted it, until its TCP socket goes.
    const PeerEndpoint peer = client->socket()->peer();
    if (!peer.overWeb)
        release(peer.address);
}

void MyServer::reportLogin(const MyClient *client, const QString &previousName)
{
    emit loggedIn(client->name(), previousName, client->socket()->peer());
}

void MyServer::reportLoginRefused(const MyClient *client, const QString &nameAsSent,
                                  MyClient::Refusal reason)
{
    emit loginRefused(nameAsSent, reason, client->socket()->peer());
}

bool MyServer::isIdle() const
{
    if (!_reads.isIdle() || !_writes.isIdle() || !_backlog.isIdle())
        return false;
    const QList<MyClient *> clients =
        findChildren<MyClient *>(QString(), Qt::FindDirectChildrenOnly);
    return std::none_of(clients.cbegin(), clients.cend(),
                        [](const MyClient *client) { return client->hasUnsent(); });
}

QStringList MyServer::onlineUserNames() const
{
    QStringList names;
    for (const MyClient *client : _clients) {
        if (client->isLoggedIn())
            names.append(client->name());
    }
    return names;
}

bool MyServer::isValidName(const QString &name) const
{
    return Names::isValid(name);
}

bool MyServer::isNameTaken(const QString &name) const
{
    for (const MyClient *client : _clients) {
        if (client->name() == name)
            return true;
    }
    return false;
}

template <typename Wants>
bool MyServer::deliver(const std::optional<QByteArray> &frame, Wants wants)
{
    bool overCap = false;
    if (!frame)
        return overCap;
    for (MyClient *client : std::as_const(_clients)) {
        if (wants(client))
            overCap = client->send(*frame) || overCap;
    }
    return overCap;
}

bool MyServer::sendUserJoined(const QString &name)
{
    return deliver(buildFrame(cmdUserJoined, {name}),
                   [&](const MyClient *c) { return c->isLoggedIn() && c->name() != name; });
}

bool MyServer::sendUserLeft(const QString &name)
{
    return deliver(buildFrame(cmdUserLeft, {name}),
                   [&](const MyClient *c) { return c->isLoggedIn() && c->name() != name; });
}

bool MyServer::sendPublicMessage(const QString &message, const QString &from)
{
    return deliver(buildFrame(cmdPublicMessage, {from, message}),
                   [](const MyClient *c) { return c->isLoggedIn(); });
}

bool MyServer::sendPrivateMessage(const QString &message, const QStringList &users,
                                  const QString &from)
{
    QString receivers = users.join(QLatin1Char(','));
    if (receivers.isEmpty())
        receivers = QString(); // the copy of a message to nobody names nobody: a null string
    const std::optional<QByteArray> toReceiver = buildFrame(cmdPrivateMessage, {from, message});
    const std::optional<QByteArray> copy = buildFrame(cmdPrivateMessage, {receivers, message});
    if (!toReceiver || !copy)
        return false;

    // A set: a message may name thousands of receivers, each of whom is looked up once per user.
    const QSet<QString> named(users.cbegin(), users.cend());
    bool overCap = false;
    // Only users online are addressed: connections not logged in share the placeholder name.
    for (MyClient *client : std::as_const(_clients)) {
        if (!client->isLoggedIn())
            continue;
        if (named.contains(client->name()))
            overCap = client->send(*toReceiver) || overCap;
        else if (client->name() == from)
            overCap = client->send(*copy) || overCap;
    }
    return overCap;
}

bool MyServer::sendPublicServerMessage(const QString &message)
{
    return deliver(buildFrame(cmdPublicServerMessage, {message}),
                   [](const MyClient *c) { return c->isLoggedIn(); });
}

bool MyServer::sendPrivateServerMessage(const QString &message, const QStringList &users)
{
    const QSet<QString> named(users.cbegin(), users.cend());
    return deliver(buildFrame(cmdPrivateServerMessage, {message}),
                   [&](const MyClient *c) { return c->isLoggedIn() && named.contains(c->name()); });
}

void MyServer::onMessageFromGui(const QString &message, const QStringList &users)
{
    // Nobody holds the operator back.
    if (users.isEmpty())
        sendPublicServerMessage(message);
    else
        sendPrivateServerMessage(message, users);
}
