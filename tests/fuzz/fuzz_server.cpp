// The server's stateful fuzz target: a real MyServer on 127.0.0.1 and a few peers on plain
// non-blocking sockets, driven by a script that the input spells out (serverscript.h). After each
// step the server settles, exactly, and the invariants are checked:
//  1. the registry, the window's user list and the logins that the peers saw accepted name the
//     same users, and the server holds one connection for each peer that has not ended;
//  2. each logged-in peer was told (its user list, the joins, the leaves) exactly the other users
//     in the registry, none twice;
//  3. no message from a user reaches a peer after that user's leave, or before its join;
//  4. every frame the server sends is well-formed: a block of a known code and whole strings;
//  5. where one peer alone, or the operator alone, acted in the step (so that nothing depends on
//     the order in which the server reads its connections), every peer got exactly the frames
//     that docs/protocol.md gives, in order: last words before the leave, no ghost login;
// and at the end of the input, once every peer has closed, the server holds no connection and
// no user, and the process no more descriptors than before.
#include "check.h"
#include "commands.h"
#include "directsocket.h"
#include "framesplitter.h"
#include "manyconnections.h"
#include "myclient.h"
#include "myserver.h"
#include "opendescriptors.h"
#include "payloadtable.h"
#include "serverscript.h"
#include "windowspy.h"
#include "wirebytes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ServerScript;

namespace {

// Bounds of one input: libFuzzer runs many a second, and no input comes near the server's own
// limits (the login deadline of a minute, the backlog cap of 4 MiB, the block size: no frame that
// a script can build holds more than some 32 KiB).
constexpr int maxActions = 128;
// 64 KiB of the smallest frames, relayed to every peer, make about 1 MiB for each.
constexpr qint64 maxSentBytes = qint64(64) * 1024; // by all peers together
constexpr int maxOpenPeers = 6;
constexpr int maxBoxes = 2;            // one open inside the other at most
constexpr int smallBufferBytes = 2048; // which the system doubles
// A server that has not settled by then never will: what it waits for is told, and it aborts.
constexpr qint64 settleLimitMs = 5000;

const bool tracing = qEnvironmentVariableIsSet("CHAT_FUZZ_TRACE"); // actions, frames: to stderr

// The protocol as this target reads it, with the tests' frame splitter and its own string
// reader rather than the programs', so that it can judge them.

// The first count strings of a payload, read as docs/protocol.md says: a string whose byte count
// is odd or runs past the payload reads as empty (the null string, as the programs have it), and
// so does every string after it. wellFormed tells whether none did, and the strings fill the
// payload exactly.
QStringList readStrings(const QByteArray &payload, int count, bool *wellFormed = nullptr)
{
    QStringList strings;
    strings.reserve(count);
    qsizetype at = 0;
    bool broken = false;
    for (int i = 0; i < count; ++i) {
        QString s;
        broken = broken || payload.size() - at < 4;
        if (!broken) {
            const auto bytes = qFromBigEndian<quint32>(payload.constData() + at);
            at += 4;
            if (bytes != 0xffffffff) {
                broken = bytes % 2 != 0 || bytes > quint64(payload.size() - at);
                if (!broken) {
                    s = QString(QLatin1String("")); // the empty string, not the null one
                    if (bytes > 0) {
                        s.resize(qsizetype(bytes / 2));
                        qFromBigEndian<quint16>(payload.constData() + at, s.size(), s.data());
                    }
                    at += bytes;
                }
            }
        }
        strings.append(broken ? QString() : s);
    }
    if (wellFormed)
        *wellFormed = !broken && at == payload.size();
    return strings;
}

// The name rule: 5 to 20 ASCII letters, digits or underscores.
bool validName(const QString &name)
{
    return name.size() >= 5 && name.size() <= 20 &&
           std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '_';
           });
}

bool serverSends(quint8 code)
{
    return (code >= cmdUserList && code <= cmdPrivateServerMessage) ||
           code == cmdErrorNameInvalid || code == cmdErrorNameUsed;
}

// What a frame says: its code and its strings, a null string told from an empty one.
struct Said
{
    quint8 code;
    QStringList strings;

    bool operator==(const Said &other) const
    {
        if (code != other.code || strings.size() != other.strings.size())
            return false;
        for (qsizetype i = 0; i < strings.size(); ++i) {
            if (strings.at(i) != other.strings.at(i) ||
                strings.at(i).isNull() != other.strings.at(i).isNull())
                return false;
        }
        return true;
    }
};

QByteArray describe(const QList<Said> &frames)
{
    QByteArray text;
    for (const Said &said : frames) {
        text += "  " + QByteArray::number(said.code);
        for (const QString &s : said.strings)
            text += s.isNull() ? QByteArray(" null") : " \"" + s.toUtf8() + '"';
        text += '\n';
    }
    return text;
}

// Takes the frames that travel one way apart, with the tests' frame splitter's cuts, each
// distinct frame once: a relayed frame reaches every peer alike, and a burst repeats one.
class FrameReader
{
public:
    struct Read
    {
        bool empty;      // a block of size 0, which has no code
        Said said;       // the code and as many strings as the receiving side reads of it
        bool wellFormed; // the strings fill the payload exactly
    };

    explicit FrameReader(Direction direction) : _direction(direction) {}

    // frame may be a view of a splitter's bytes.
    Read read(const QByteArray &frame)
    {
        auto found = _read.constFind(frame);
        if (found == _read.cend())
            found = _read.insert(QByteArray(frame.constData(), frame.size()), takeApart(frame));
        return *found;
    }

private:
    Read takeApart(const QByteArray &frame) const
    {
        const quint8 code = FrameSplitter::code(frame);
        bool wellFormed = false;
        QStringList strings = readStrings(FrameSplitter::payload(frame),
                                          payloadStrings(_direction, code), &wellFormed);
        return {frame.size() == 2, {code, std::move(strings)}, wellFormed};
    }

    Direction _direction;
    QHash<QByteArray, Read> _read; // for the input under way
};

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// What the server sends in a step by the rules of docs/protocol.md, given the connections at its
// start and what happens in it, in order. It holds for a step in which one peer alone, or the
// operator alone, acts.
class Rules
{
public:
    struct Connection
    {
        int peer;
        bool loggedIn;
        QString name;
    };

    explicit Rules(QList<Connection> connections) : _connections(std::move(connections)) {}

    void accepted(int peer) { _connections.append({peer, false, QString()}); }

    // A frame that the server reads from peer: its code and the strings that the server reads.
    void frame(int peer, quint8 code, const QStringList &strings)
    {
        Connection &from = connection(peer);
        if (code == cmdLogin) {
            login(from, strings.at(0));
            return;
        }
        if (!from.loggedIn)
            return;
        if (code == cmdPublicMessage) {
            sendToAll({cmdPublicMessage, {from.name, strings.at(0)}});
        } else if (code == cmdPrivateMessage) {
            const QStringList named = strings.at(0).split(QLatin1Char(','));
            const QString counterpart = strings.at(0).isEmpty() ? QString() : strings.at(0);
            for (const Connection &to : std::as_const(_connections)) {
                if (!to.loggedIn)
                    continue;
                if (named.contains(to.name))
                    _to[to.peer].append({cmdPrivateMessage, {from.name, strings.at(1)}});
                else if (to.peer == peer)
                    _to[to.peer].append({cmdPrivateMessage, {counterpart, strings.at(1)}});
            }
        }
    }

    void ended(int peer)
    {
        const Connection gone = connection(peer);
        _connections.removeIf([peer](const Connection &c) { return c.peer == peer; });
        if (gone.loggedIn)
            sendToAll({cmdUserLeft, {gone.name}});
    }

    void operatorMessage(const QString &text, const QStringList &users)
    {
        if (users.isEmpty()) {
            sendToAll({cmdPublicServerMessage, {text}});
            return;
        }
        for (const Connection &to : std::as_const(_connections)) {
            if (to.loggedIn && users.contains(to.name))
                _to[to.peer].append({cmdPrivateServerMessage, {text}});
        }
    }

    QList<Said> to(int peer) const { return _to.value(peer); }

private:
    Connection &connection(int peer)
    {
        const auto found = std::find_if(_connections.begin(), _connections.end(),
                                        [peer](const Connection &c) { return c.peer == peer; });
        CHECK(found != _connections.end());
        return *found;
    }

    void login(Connection &who, const QString &name)
    {
        if (!validName(name)) {
            _to[who.peer].append(Said{cmdErrorNameInvalid, {}});
            return;
        }
        if (std::any_of(_connections.cbegin(), _connections.cend(),
                        [&](const Connection &c) { return c.loggedIn && c.name == name; })) {
            _to[who.peer].append(Said{cmdErrorNameUsed, {}});
            return;
        }
        if (who.loggedIn)
            sendToAll({cmdUserLeft, {who.name}}, who.peer);
        who.loggedIn = true;
        who.name = name;
        QStringList others;
        for (const Connection &c : std::as_const(_connections)) {
            if (c.loggedIn && c.peer != who.peer)
                others.append(c.name);
        }
        _to[who.peer].append(
            {cmdUserList, {others.isEmpty() ? QString() : others.join(QLatin1Char(','))}});
        sendToAll({cmdUserJoined, {name}}, who.peer);
    }

    // To every logged-in connection but except's, in the order of acceptance.
    void sendToAll(const Said &said, int except = -1)
    {
        for (const Connection &to : std::as_const(_connections)) {
            if (to.loggedIn && to.peer != except)
                _to[to.peer].append(said);
        }
    }

    QList<Connection> _connections; // in the order of acceptance
    QHash<int, QList<Said>> _to;
};

// What a connection's socket has received, in order, and has been handed to send (acknowledged
// or still queued), so far.
struct Traffic
{
    quint64 received;
    quint64 written;
};

Traffic traffic(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    CHECK(::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) == 0);
    int queued = 0;
    CHECK(::ioctl(descriptor, SIOCOUTQ, &queued) == 0);
    return {info.tcpi_bytes_received, info.tcpi_bytes_acked + quint64(queued)};
}

// Whether any of the sockets has one of events, at once.
bool anyReady(const QList<int> &descriptors, short events)
{
    std::vector<pollfd> states;
    states.reserve(size_t(descriptors.size()));
    for (int descriptor : descriptors)
        states.push_back({descriptor, events, 0});
    int ready = 0;
    while ((ready = ::poll(states.data(), nfds_t(states.size()), 0)) < 0)
        CHECK(errno == EINTR); // libFuzzer's timer signal
    return ready > 0;
}

// A peer on a plain socket, and what it has been told.
struct Peer
{
    enum class State
    {
        Open,
        HalfClosed, // it has shut down its sending and reads to the end
        Gone,       // closed or reset by the script, or read to the end after a half-close
    };

    int descriptor = -1;
    quint16 port = 0;
    bool smallBuffer = false; // of a few KiB: for receiving here, for sending at the server
    State state = State::Open;
    bool closedHere = false;          // closed or reset by the script: it hears nothing more
    QPointer<DirectSocket> serverEnd; // the server's socket of this connection
    Traffic before{0, 0};             // of serverEnd, before it was accepted
    qint64 sent = 0;                  // bytes the system took from this peer
    qint64 read = 0;                  // bytes this peer has read
    QByteArray unsent;                // written, to be sent when the event loop runs
    QByteArray held;                  // the rest of a frame that was cut
    FrameSplitter out;                // what the server reads
    FrameSplitter in;                 // what the server sends
    QStringList logins;               // the names of the logins sent and not yet answered
    bool loggedIn = false;
    QString name;
    QStringList others; // the other users online as the server has told this peer
    QList<Said> copies; // this step's: the copies of its private messages that may come back
    QList<Said> heard;  // this step's frames

    // What the server's socket has received from this peer and been handed for it.
    Traffic serverTraffic() const
    {
        const Traffic now = traffic(int(serverEnd->socketDescriptor()));
        return {now.received - before.received, now.written - before.written};
    }
    bool serverEndOpen() const { return serverEnd && serverEnd->socketDescriptor() >= 0; }
};

// What this target reads of the server's insides, all of it here: its connection objects, and
// whether it has work of its own left (a pass due, a queue waiting for its socket, a queue judged).

// The connection objects: children of the server until their deletion, which their end posts.
QList<MyClient *> connections(const MyServer &server)
{
    return server.findChildren<MyClient *>(Qt::FindDirectChildrenOnly);
}

// A connection's socket: a DirectSocket, every peer here coming over TCP.
DirectSocket *socketOf(const MyClient *client)
{
    return qobject_cast<DirectSocket *>(client->socket());
}

const char *workLeft(const MyServer &server)
{
    return server.isIdle() ? nullptr : "the server has reading or writing left to do";
}

// One input's run: the server, the peers, and the script, which advances in calls posted to the
// event loop, as the operator's and the network's events come to the server.
class Run : public QObject
{
public:
    explicit Run(const QByteArray &input)
        : _input(input), _window(std::make_unique<WindowSpy>()),
          _server(std::make_unique<MyServer>(_window.get(), nullptr))
    {
        _window->keepsMessages = false;
        _peers.reserve(maxPeers);
        connect(_server.get(), &MyServer::errorToGui, this, [this] { ++_errorsReported; });
        CHECK(_server->startServer(QHostAddress::LocalHost, 0));
    }

    ~Run() override
    {
        for (const Peer &peer : _peers) {
            if (peer.descriptor >= 0)
                ::close(peer.descriptor);
        }
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    void exec()
    {
        post();
        _loop.exec();
    }

private:
    enum class Wait
    {
        None,
        Accept,   // for the server to accept the newest peer
        Delivery, // for the server's system to have received all that a peer sent, before its end
        EndSeen,  // for the server's system to have seen the end, before the server reads it
        Loop,     // for one pass of the event loop
        Box,      // for openBox() to go on, in the box or beneath it
        Settle,   // for the server to settle, then the checks
    };

    void post() { QMetaObject::invokeMethod(this, &Run::next, Qt::QueuedConnection); }

    // Goes on with the script once what it waits for has come.
    void next()
    {
        advance();
        flush(); // what the peers have written goes out as the event loop runs
    }

    void advance()
    {
        if (!waited())
            return post();
        for (;;) {
            if (std::exchange(_settleAfter, false)) {
                _wait = Wait::Settle;
                _settling = QDeadlineTimer(settleLimitMs);
                return post();
            }
            if (!act()) {
                finalCheck();
                _loop.quit();
                return;
            }
            if (_wait == Wait::Box)
                return; // openBox() posts the next call
            if (_wait == Wait::Loop || !waited())
                return post();
        }
    }

    // Whether what the script waits for has come, and what follows it is done.
    bool waited()
    {
        switch (_wait) {
        case Wait::Accept:
            if (!accepted(int(_peers.size()) - 1))
                return false;
            break;
        case Wait::Delivery:
            flush();
            if (!soon([this] { return delivered(_peers[_waitPeer]); }))
                return false;
            end(_waitPeer, _waitEnd);
            return waited(); // for the end to be seen
        case Wait::EndSeen:
            if (!soon([this] { return endSeen(_peers[_waitPeer]); }))
                return false;
            break;
        case Wait::Settle:
            if (const char *what = unsettled()) {
                if (_settling.hasExpired()) {
                    std::fprintf(stderr, "not settled: %s\n", what);
                    std::abort();
                }
                return false;
            }
            check();
            break;
        case Wait::None:
        case Wait::Loop:
        case Wait::Box:
            break;
        }
        _wait = Wait::None;
        return true;
    }

    // Whether done() holds now or within a few turns of the system's own: what reaches the
    // server's system over loopback needs no pass of the event loop, and gives the server none.
    template <typename Done> static bool soon(Done done)
    {
        for (int spins = 0; spins < 100; ++spins) {
            if (done())
                return true;
            sched_yield();
        }
        return done();
    }

    // Runs a box's event loop, as the operator's window runs a modal box: from a call posted to
    // the event loop, with nothing of the server beneath it.
    void openBox()
    {
        QEventLoop box;
        _boxes.append(&box);
        post(); // the script goes on in the box
        box.exec();
        post(); // and, once it is closed, beneath it
    }

    quint8 byte() { return _at < _input.size() ? quint8(_input.at(_at++)) : quint8(0); }

    // Performs the next action; false once the script has ended.
    bool act()
    {
        if (_at >= _input.size() || (!_tearingDown && _actions == maxActions)) {
            if (_tearingDown)
                return false;
            tearDown();
        }
        ++_actions;
        const quint8 op = byte();
        const auto action = Action((op & 0x0f) % actionCount);
        _settleAfter = !(op & goesOn);
        if (!_rules)
            startStep();
        const int peer = _peers.empty() ? -1 : (op >> 4 & 7) % int(_peers.size());
        if (tracing)
            std::fprintf(stderr, "action %d peer %d%s\n", int(action), peer,
                         _settleAfter ? ", settle" : "");
        switch (action) {
        case Connect:
            connectPeer(op >> 4 & 1);
            break;
        case Raw: {
            QByteArray bytes;
            for (int n = byte(); n > 0; --n)
                bytes += char(byte());
            if (peer >= 0)
                send(peer, std::exchange(_peers[peer].held, {}) + bytes);
            break;
        }
        case Login: {
            const quint8 arg = byte();
            sendFrame(peer, frame(cmdLogin, {names().at(arg & 15)}), arg >> 4);
            break;
        }
        case Public: {
            const quint8 arg = byte();
            sendFrame(peer, frame(cmdPublicMessage, {texts().at(arg & 7)}), arg >> 4);
            break;
        }
        case Private: {
            const quint8 mask = byte();
            const quint8 arg = byte();
            const QString receivers = mask == 0 ? QString() : selected(mask).join(QLatin1Char(','));
            sendFrame(peer, frame(cmdPrivateMessage, {receivers, texts().at(arg & 7)}), arg >> 4);
            break;
        }
        case Reset:
        case Close:
            if (peer >= 0 && _peers[peer].descriptor >= 0) {
                _wait = Wait::Delivery;
                _waitPeer = peer;
                _waitEnd = action;
            }
            break;
        case HalfClose:
            if (peer >= 0 && _peers[peer].state == Peer::State::Open)
                end(peer, HalfClose);
            break;
        case Operator: {
            const QStringList users = selected(byte());
            const QString text = texts().at(byte() & 7);
            _sources.insert(-1);
            _rules->operatorMessage(text, users);
            _server->onMessageFromGui(text, users);
            break;
        }
        case OpenBox:
            if (_boxes.size() < maxBoxes) {
                QMetaObject::invokeMethod(this, &Run::openBox, Qt::QueuedConnection);
                _wait = Wait::Box;
            }
            break;
        case CloseBox:
            if (!_boxes.isEmpty()) {
                _boxes.takeLast()->quit();
                _wait = Wait::Box;
            }
            break;
        case Yield:
            _wait = Wait::Loop;
            break;
        case Flush:
            if (peer >= 0)
                send(peer, std::exchange(_peers[peer].held, {}));
            break;
        case Burst: {
            const int count = byte() + 1;
            const QByteArray message = frame(cmdPublicMessage, {texts().at(byte() & 7)});
            if (peer >= 0)
                send(peer, std::exchange(_peers[peer].held, {}) + message.repeated(count));
            break;
        }
        case actionCount:
            break;
        }
        return true;
    }

    // The end of the script: the boxes close and every peer closes, in one step.
    void tearDown()
    {
        QByteArray script;
        for (qsizetype i = 0; i < _boxes.size(); ++i)
            script += char(opcode(CloseBox, 0, true));
        for (int i = 0; i < int(_peers.size()); ++i) {
            if (_peers[i].descriptor >= 0)
                script += char(opcode(Close, i, true));
        }
        script += char(opcode(Yield, 0, false));
        _input = script;
        _at = 0;
        _tearingDown = true;
    }

    void startStep()
    {
        QList<Rules::Connection> connections;
        for (int i = 0; i < int(_peers.size()); ++i) {
            if (_peers[i].state == Peer::State::Open)
                connections.append({i, _peers[i].loggedIn, _peers[i].name});
        }
        _rules.emplace(connections);
    }

    void connectPeer(bool smallBuffer)
    {
        const auto open = std::count_if(_peers.cbegin(), _peers.cend(),
                                        [](const Peer &p) { return p.state == Peer::State::Open; });
        if (_peers.size() == maxPeers || open == maxOpenPeers)
            return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        CHECK(fd >= 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // each send goes out at once
        if (smallBuffer)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallBufferBytes, sizeof smallBufferBytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(_server->serverPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Not blocking: libFuzzer's timer signal would cut a blocking connect short, and the
        // system would then complete the connection on its own, for a peer that nobody knows.
        int error = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ||
                            errno == EINPROGRESS
                        ? 0
                        : errno;
        if (error == 0) {
            pollfd state{fd, POLLOUT, 0};
            while (::poll(&state, 1, -1) < 0)
                CHECK(errno == EINTR);
            socklen_t size = sizeof error;
            CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0);
        }
        if (error != 0) {
            ::close(fd); // no port free, say: no peer
            return;
        }
        sockaddr_in local{};
        socklen_t size = sizeof local;
        CHECK(::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) == 0);
        Peer peer;
        peer.smallBuffer = smallBuffer;
        peer.descriptor = fd;
        peer.port = ntohs(local.sin_port);
        _peers.push_back(std::move(peer));
        _wait = Wait::Accept;
    }

    bool accepted(int index)
    {
        Peer &peer = _peers[index];
        for (const MyClient *client : connections(*_server)) {
            DirectSocket *socket = socketOf(client);
            // A port that the system has given again is still another connection's until the
            // server has seen that one end.
            if (!socket->isOpen() || socket->peerPort() != peer.port ||
                std::any_of(_peers.cbegin(), _peers.cend(),
                            [socket](const Peer &p) { return p.serverEnd == socket; }))
                continue;
            peer.serverEnd = socket;
            // Over loopback the system takes a megabyte or so of writes at once; this end takes
            // a few KiB, so that the server's writes are taken in part and wait for readyWrite().
            if (peer.smallBuffer)
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF,
                             &smallBufferBytes, sizeof smallBufferBytes);
            peer.before = traffic(int(socket->socketDescriptor()));
            _rules->accepted(index);
            return true;
        }
        return false;
    }

    // Adds frame to what the peer holds back; sends all of it, or with a cut, its first cut - 1
    // bytes.
    void sendFrame(int index, const QByteArray &frame, int cut)
    {
        if (index < 0)
            return;
        const QByteArray bytes = std::exchange(_peers[index].held, {}) + frame;
        if (cut == 0) {
            send(index, bytes);
            return;
        }
        send(index, bytes.left(cut - 1));
        _peers[index].held = bytes.mid(cut - 1);
    }

    // Writes bytes for the server; they go out when the event loop runs next, or before the
    // peer's end, all of a peer's at once: small segments, one an action, would soon fill the
    // congestion window, and the rest would wait for the server to read and acknowledge.
    void send(int index, const QByteArray &bytes)
    {
        Peer &peer = _peers[index];
        if (bytes.isEmpty() || peer.state != Peer::State::Open ||
            _sentBytes + bytes.size() > maxSentBytes)
            return;
        _sentBytes += bytes.size();
        _sources.insert(index);
        peer.unsent += bytes;
        peer.out.append(bytes.constData(), bytes.size());
        while (const std::optional<QByteArray> frame = peer.out.nextView())
            readByServer(index, *frame);
    }

    void flush()
    {
        for (Peer &peer : _peers) {
            qsizetype at = 0;
            while (at < peer.unsent.size()) {
                const ssize_t sent =
                    ::send(peer.descriptor, peer.unsent.constData() + at,
                           size_t(peer.unsent.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0)
                    at += sent;
                else if (sent < 0 && errno == EINTR)
                    continue;
                else
                    break; // the server has ended the connection, which the checks will tell
            }
            peer.sent += at;
            peer.unsent.clear();
        }
    }

    // A frame that the server reads from a peer, and will handle.
    void readByServer(int index, const QByteArray &frame)
    {
        const FrameReader::Read read = _sentFrames.read(frame);
        if (read.empty)
            return; // skipped
        Peer &peer = _peers[index];
        const quint8 code = read.said.code;
        const QStringList &strings = read.said.strings;
        if (tracing)
            std::fprintf(stderr, "peer %d sends %d%s\n", index, int(code),
                         FrameSplitter::payload(frame).toHex(' ').constData());
        if (code == cmdLogin) {
            peer.logins.append(strings.at(0));
        } else if (code == cmdPrivateMessage) {
            peer.copies.append(
                {cmdPrivateMessage,
                 {strings.at(0).isEmpty() ? QString() : strings.at(0), strings.at(1)}});
        }
        _rules->frame(index, code, strings);
    }

    bool delivered(const Peer &peer) const
    {
        return !peer.serverEndOpen() || peer.serverTraffic().received >= quint64(peer.sent);
    }

    void end(int index, Action how)
    {
        flush(); // what the peer has written comes before its end
        Peer &peer = _peers[index];
        peer.held.clear();
        if (peer.state == Peer::State::Open) {
            _sources.insert(index);
            _rules->ended(index);
        }
        _wait = Wait::EndSeen;
        _waitPeer = index;
        if (how == HalfClose) {
            ::shutdown(peer.descriptor, SHUT_WR);
            peer.state = Peer::State::HalfClosed;
            return;
        }
        if (how == Reset) {
            const linger hard{1, 0};
            ::setsockopt(peer.descriptor, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(peer.descriptor);
        peer.descriptor = -1;
        peer.state = Peer::State::Gone;
        peer.closedHere = true;
    }

    // The end, a reset or the end of the stream, has reached the server's socket.
    static bool endSeen(const Peer &peer)
    {
        if (!peer.serverEndOpen())
            return true;
        return anyReady({int(peer.serverEnd->socketDescriptor())}, POLLRDHUP);
    }

    // Reads what has arrived at the peers.
    void drain()
    {
        // Which have something, in one call: most of the time most have nothing.
        std::array<pollfd, maxPeers> states{};
        for (size_t i = 0; i < _peers.size(); ++i)
            states[i] = {_peers[i].descriptor, POLLIN, 0}; // poll() passes over a -1
        while (::poll(states.data(), nfds_t(_peers.size()), 0) < 0)
            CHECK(errno == EINTR);
        for (int i = 0; i < int(_peers.size()); ++i) {
            Peer &peer = _peers[i];
            if (peer.descriptor < 0 || states[size_t(i)].revents == 0)
                continue;
            bool gotSome = false;
            for (;;) {
                char chunk[16 * 1024];
                const ssize_t got = ::recv(peer.descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got > 0) {
                    gotSome = true;
                    peer.read += got;
                    peer.in.append(chunk, got);
                    while (const std::optional<QByteArray> frame = peer.in.nextView())
                        hear(i, *frame);
                } else if (got == 0) {
                    // The server ends a connection only after its peer has ended its sending.
                    CHECK(peer.state == Peer::State::HalfClosed);
                    ::close(peer.descriptor);
                    peer.descriptor = -1;
                    peer.state = Peer::State::Gone;
                    break;
                } else if (errno != EINTR) {
                    // A reset would mean the server left some of the peer's input unread.
                    CHECK(errno == EAGAIN || errno == EWOULDBLOCK);
                    break;
                }
            }
            if (gotSome) {
                // An acknowledgement at once: the server's system holds back small writes
                // until the last one is acknowledged.
                const int on = 1;
                ::setsockopt(peer.descriptor, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            }
        }
    }

    // A frame that has reached a peer, judged as the peer's program would read it.
    void hear(int index, const QByteArray &frame)
    {
        Peer &peer = _peers[index];
        const FrameReader::Read read = _heardFrames.read(frame);
        const Said &said = read.said;
        CHECK(!read.empty && serverSends(said.code));
        CHECK(read.wellFormed);
        peer.heard.append(said);
        if (tracing)
            std::fprintf(stderr, "peer %d hears%s", index, describe({said}).constData());
        const QString first = said.strings.value(0);
        if (said.code == cmdErrorNameInvalid || said.code == cmdErrorNameUsed ||
            said.code == cmdUserList) {
            CHECK(!peer.logins.isEmpty()); // every answer answers a login, in order
            const QString name = peer.logins.takeFirst();
            CHECK(validName(name) == (said.code != cmdErrorNameInvalid));
            if (said.code == cmdUserList) {
                peer.loggedIn = true;
                peer.name = name;
                peer.others = first.isEmpty() ? QStringList() : first.split(QLatin1Char(','));
                for (const QString &other : std::as_const(peer.others))
                    CHECK(validName(other) && other != name && peer.others.count(other) == 1);
            }
            return;
        }
        CHECK(peer.loggedIn); // nothing but the answers to its logins, until one is accepted
        switch (said.code) {
        case cmdUserJoined:
            CHECK(validName(first) && first != peer.name && !peer.others.contains(first));
            peer.others.append(first);
            break;
        case cmdUserLeft:
            CHECK(peer.others.removeOne(first));
            break;
        case cmdPublicMessage:
            CHECK(first == peer.name || peer.others.contains(first));
            break;
        case cmdPrivateMessage:
            // The copy of its own message names the receivers, who need not be online.
            CHECK(first == peer.name || peer.others.contains(first) || peer.copies.removeOne(said));
            break;
        default:
            break;
        }
    }

    // What the server still has to do, or nullptr once it has done all and every byte it sent
    // has been read by its peer.
    const char *unsettled()
    {
        drain();
        if (const char *work = workLeft(*_server))
            return work;
        for (const Peer &peer : _peers) {
            switch (peer.state) {
            case Peer::State::Open: {
                if (!peer.serverEndOpen())
                    return "a connection has ended that its peer keeps open";
                const Traffic traffic = peer.serverTraffic();
                if (traffic.received != quint64(peer.sent))
                    return "a peer's bytes are on their way";
                if (traffic.written != quint64(peer.read))
                    return "bytes for a peer are on their way";
                break;
            }
            case Peer::State::HalfClosed:
                return "a half-closed peer has not read to the end";
            case Peer::State::Gone:
                // While a box is open, an ended connection's object may wait for the box to
                // close before it goes (its deletion was posted beneath the box).
                if (peer.serverEnd && (_boxes.isEmpty() || peer.serverEndOpen()))
                    return "the connection of a peer that has gone is still there";
                break;
            }
        }
        // After the counts: a peer's bytes that reached the server's system between this look and
        // a count before it would be counted as received, and never seen unread.
        QList<int> open;
        for (const MyClient *client : connections(*_server)) {
            if (client->socket()->isOpen())
                open.append(int(socketOf(client)->socketDescriptor()));
        }
        if (anyReady(open, POLLIN))
            return "a socket of the server's has input, or has ended";
        return nullptr;
    }

    // The invariants, once the server has settled.
    void check()
    {
        const QStringList registry = _server->onlineUserNames();
        QStringList loggedIn;
        int open = 0;
        for (Peer &peer : _peers) {
            if (peer.state != Peer::State::Open)
                continue;
            ++open;
            CHECK(peer.logins.isEmpty());
            const auto *client = qobject_cast<const MyClient *>(peer.serverEnd->parent());
            CHECK(client && client->isLoggedIn() == peer.loggedIn);
            CHECK(!peer.loggedIn || client->name() == peer.name);
            if (peer.loggedIn)
                loggedIn.append(peer.name);
        }
        CHECK(registry == loggedIn); // in the order of acceptance

        if (_window->events.size() != _windowEventsRead) { // the window was told more
            _windowEventsRead = _window->events.size();
            _shown = _window->added();
            for (const QString &name : _window->removed())
                CHECK(_shown.removeOne(name));
            _shown.sort();
        }
        const QStringList online = sorted(registry);
        CHECK(_shown == online);

        int held = 0;
        for (const MyClient *client : connections(*_server)) {
            if (client->socket()->isOpen())
                ++held;
            else
                CHECK(!_boxes.isEmpty());
        }
        CHECK(held == open);

        for (const Peer &peer : _peers) {
            if (peer.state != Peer::State::Open || !peer.loggedIn)
                continue;
            QStringList known = peer.others; // and itself: the registry, if told right
            known.append(peer.name);
            CHECK(sorted(std::move(known)) == online);
        }
        CHECK(_errorsReported == 0); // peers that close or reset have no box

        if (_sources.size() <= 1) {
            for (int i = 0; i < int(_peers.size()); ++i) {
                if (!_peers[i].closedHere)
                    checkHeard(i);
            }
        }
        for (Peer &peer : _peers) {
            peer.heard.clear();
            peer.copies.clear();
        }
        _rules.reset();
        _sources.clear();
    }

    // A peer that has read to the end after its half-close may have heard only the start of its
    // last frames: the server hands its system what it takes of them, and closes.
    void checkHeard(int index) const
    {
        const QList<Said> &heard = _peers[index].heard;
        const QList<Said> expected = _rules->to(index);
        const bool whole = _peers[index].state == Peer::State::Open;
        const bool right = whole ? heard == expected
                                 : heard.size() <= expected.size() &&
                                       std::equal(heard.cbegin(), heard.cend(), expected.cbegin());
        if (!right)
            std::fprintf(stderr, "peer %d heard:\n%sand the protocol gives:\n%s", index,
                         describe(heard).constData(), describe(expected).constData());
        CHECK(right);
    }

    void finalCheck() const
    {
        CHECK(_boxes.isEmpty());
        CHECK(connections(*_server).isEmpty());
        CHECK(_server->onlineUserNames().isEmpty());
    }

    QByteArray _input;
    qsizetype _at = 0;
    int _actions = 0;
    bool _tearingDown = false;
    std::unique_ptr<WindowSpy> _window;
    std::unique_ptr<MyServer> _server;
    QEventLoop _loop;
    QList<QEventLoop *> _boxes; // open, the innermost last
    std::vector<Peer> _peers;   // in the order they connected
    qint64 _sentBytes = 0;
    int _errorsReported = 0;
    qsizetype _windowEventsRead = 0;
    QStringList _shown; // the users in the window's list, sorted
    FrameReader _sentFrames{Direction::ToServer};
    FrameReader _heardFrames{Direction::ToClient};

    Wait _wait = Wait::None;
    bool _settleAfter = false;
    int _waitPeer = -1;
    Action _waitEnd = Close;
    QDeadlineTimer _settling;

    std::optional<Rules> _rules; // of the step under way
    QSet<int> _sources;          // the peers that sent or ended in it, -1 for the operator
};

} // namespace

// ASan keeps the stack of every allocation and free, each distinct one for good, and takes it
// with its fast unwinder, which follows frame pointers. Qt's libraries are built without them:
// past the first Qt frame the unwinder reads whatever the stack holds, so that nearly every
// allocation through a Qt container records a stack never seen before (some 15,000 in one input
// of bursts), and those records took each worker to libFuzzer's memory limit within minutes.
// Two frames, the allocator and its caller, are always read right. A crash input replayed with
// ASAN_OPTIONS=fast_unwind_on_malloc=0:malloc_context_size=30 shows whole, true stacks.
extern "C" const char *__asan_default_options() // NOLINT(bugprone-reserved-identifier)
{
    return "malloc_context_size=2";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // two debug lines per frame would drown the fuzzer's own output and slow it down
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    prepareForManyConnections(); // the event loop that chat-server runs
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = openDescriptors();
    {
        Run run(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        run.exec();
    }
    CHECK(openDescriptors() == descriptors);
    return 0;
}
