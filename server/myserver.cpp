#include "myserver.h"

#include "commands.h"
#include "directsocket.h"
#include "frame.h"
#include "myclient.h"
#include "names.h"

#include <QDebug>
#include <QSet>

#include <limits>

#include <utility>

#if QT_VERSION < QT_VERSION_CHECK(6, 3, 0) && defined(Q_OS_UNIX)
#include <sys/socket.h>
#endif

MyServer::MyServer(QObject *window, QObject *parent) : QTcpServer(parent), _window(window)
{
    connect(&_writes, &WriteScheduler::stalled, this,
            [](MyClient *client) { client->dropSlowReader(); });
    connect(&_writes, &WriteScheduler::caughtUp, &_reads, &ReadScheduler::release);
    connect(&_reads, &ReadScheduler::passEnded, &_writes, &WriteScheduler::writeDue);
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

std::optional<quint16> MyServer::portFromText(const QString &text)
{
    bool isNumber = false;
    const int port = text.trimmed().toInt(&isNumber);
    if (!isNumber || port < 1 || port > std::numeric_limits<quint16>::max())
        return std::nullopt;
    return quint16(port);
}

std::optional<QByteArray> MyServer::buildFrame(quint8 code, const QStringList &strings)
{
    std::optional<QByteArray> frame = Frame::build(code, strings);
    if (!frame)
        qDebug() << "Not sent: the block of command" << uint(code) << "would exceed"
                 << Frame::maxBlockSize << "bytes";
    return frame;
}

void MyServer::incomingConnection(qintptr socketDescriptor)
{
    auto *client = new MyClient(socketDescriptor, this, this);
    if (!client->socket()->isOpen()) {  // the socket could not take the descriptor over
        delete client;                  // no signals, not registered: nobody knew of it
        _acceptGuard.connectionEnded(); // a descriptor the socket closed on failing is free
        return;
    }
    if (_window) {
        // By signature: the server knows the window only as a QObject.
        connect(client, SIGNAL(addUserToGui(QString)), _window, SLOT(onAddUserToGui(QString)));
        connect(client, SIGNAL(removeUserFromGui(QString)), _window,
                SLOT(onRemoveUserFromGui(QString)));
        connect(client, SIGNAL(messageToGui(QString, QString, QStringList)), _window,
                SLOT(onMessageToGui(QString, QString, QStringList)));
    }
    connect(client, &MyClient::removeUser, this, &MyServer::onRemoveUser);
    _clients.append(client);
    if (!_lateLogins.isActive())
        _lateLogins.start(_loginDeadline);
}

void MyServer::closeLateLogins()
{
    qint64 nextMs = -1;                                // till the next deadline; -1: none
    for (MyClient *client : std::as_const(_clients)) { // a close ends its connection later
        if (client->isLoggedIn() || !client->socket()->isOpen()) // or closed, its end under way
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
    _writes.forget(client);
    _acceptGuard.connectionEnded();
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
void MyServer::deliver(const std::optional<QByteArray> &frame, Wants wants)
{
    if (!frame)
        return;
    for (MyClient *client : std::as_const(_clients)) {
        if (wants(client))
            client->send(*frame);
    }
}

void MyServer::sendUserJoined(const QString &name)
{
    deliver(buildFrame(cmdUserJoined, {name}),
            [&](const MyClient *c) { return c->isLoggedIn() && c->name() != name; });
}

void MyServer::sendUserLeft(const QString &name)
{
    deliver(buildFrame(cmdUserLeft, {name}),
            [&](const MyClient *c) { return c->isLoggedIn() && c->name() != name; });
}

void MyServer::sendPublicMessage(const QString &message, const QString &from)
{
    deliver(buildFrame(cmdPublicMessage, {from, message}),
            [](const MyClient *c) { return c->isLoggedIn(); });
}

void MyServer::sendPrivateMessage(const QString &message, const QStringList &users,
                                  const QString &from)
{
    QString receivers = users.join(QLatin1Char(','));
    if (receivers.isEmpty())
        receivers = QString(); // the copy of a message to nobody names nobody: a null string
    const std::optional<QByteArray> toReceiver = buildFrame(cmdPrivateMessage, {from, message});
    const std::optional<QByteArray> copy = buildFrame(cmdPrivateMessage, {receivers, message});
    if (!toReceiver || !copy)
        return;

    // A set: a message may name thousands of receivers, each of whom is looked up once per user.
    const QSet<QString> named(users.cbegin(), users.cend());
    // Only users online are addressed: connections not logged in share the placeholder name.
    for (MyClient *client : std::as_const(_clients)) {
        if (!client->isLoggedIn())
            continue;
        if (named.contains(client->name()))
            client->send(*toReceiver);
        else if (client->name() == from)
            client->send(*copy);
    }
}

void MyServer::sendPublicServerMessage(const QString &message)
{
    deliver(buildFrame(cmdPublicServerMessage, {message}),
            [](const MyClient *c) { return c->isLoggedIn(); });
}

void MyServer::sendPrivateServerMessage(const QString &message, const QStringList &users)
{
    const QSet<QString> named(users.cbegin(), users.cend());
    deliver(buildFrame(cmdPrivateServerMessage, {message}),
            [&](const MyClient *c) { return c->isLoggedIn() && named.contains(c->name()); });
}

void MyServer::onMessageFromGui(const QString &message, const QStringList &users)
{
    if (users.isEmpty())
        sendPublicServerMessage(message);
    else
        sendPrivateServerMessage(message, users);
}
