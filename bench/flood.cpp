// Peers that do not behave, against chat-server: a flood beside an honest pair whose latency it
// measures, one user's burst to many readers, and a burst past a user that never reads. Reports
// what arrived, who was dropped, and the server's memory and CPU.

#include "commands.h"
#include "cputime.h"
#include "frame.h"
#include "frameparser.h"
#include "latency.h"
#include "payloadreader.h"
#include "posixpeer.h"
#include "readframes.h"
#include "serversample.h"
#include "valueoption.h"
#include "waituntil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

enum class FloodKind
{
    Empty,
    Unassigned,
    Logins,
    BigMessages
};

struct Options
{
    QHostAddress host;
    quint16 port = 1234;
    FloodKind kind = FloodKind::Empty;
    QString kindName;
    int seconds = 20;
    int timeoutSeconds = 60;
    qint64 messages = 150000; // per burst
    int readers = 2;
    int textSize = 1;
    int threads = 4;
    qint64 serverPid = 0;
};

constexpr qint64 nsPerSecond = 1000000000;

double mib(qint64 kib)
{
    return double(kib) / 1024;
}

// The text of the seq-th message of a burst: seq in base 62, least significant digit first, cut
// to size characters. One character cycles through 62 values, so a reader that counts its
// frames knows which one comes next; three or more carry the whole count of a burst.
QString sequenceText(qint64 seq, int size)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString text(size, QLatin1Char('0'));
    for (int i = 0; i < size && seq > 0; ++i, seq /= 62)
        text[i] = QLatin1Char(digits[seq % 62]);
    return text;
}

// Reads and discards what the server sends on fd until the stream ends, for at most timeoutMs of
// silence: whether the server has closed the connection.
bool endsWithin(int fd, int timeoutMs)
{
    std::vector<char> sink(65536);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN))
            return true;
    }
}

// One peer's flood, written from a thread of its own as fast as the socket takes it (big
// messages: at their rate). It discards what the server sends, except for refused logins, which
// it never reads. (rawpeer.h's RawPeer, for the window benchmarks, reads all that comes back and
// keeps no rate: this flood must be able to leave the server's answers unread and to keep a pace.)
class Flooder
{
public:
    static constexpr auto name = "flooder1";
    static constexpr int bigMessagesPerSecond = 20;
    static constexpr int bigMessageSize = 32000;

    explicit Flooder(const Options &options)
        : _kind(options.kind), _socket(options.port, 0, options.host.toIPv4Address())
    {
        if (_kind == FloodKind::BigMessages)
            _socket.send(Frame::build(cmdLogin, {QString::fromLatin1(name)}).value());
    }
    ~Flooder() { stop(); }
    Flooder(const Flooder &) = delete;
    Flooder &operator=(const Flooder &) = delete;

    bool connected() const { return _socket.connected; }
    bool logsIn() const { return _kind == FloodKind::BigMessages; }

    void start(qint64 untilNs)
    {
        _thread = std::thread([this, untilNs] { run(untilNs); });
    }
    void stop()
    {
        if (_thread.joinable())
            _thread.join();
    }

    std::atomic<qint64> bytesSent{0};
    std::atomic<qint64> droppedAtNs{0}; // when the server ended the connection; 0: it did not

private:
    // A whole number of frames, about 64 KiB, written over and over.
    QByteArray chunk() const
    {
        QByteArray frame;
        switch (_kind) {
        case FloodKind::Empty:
            frame = QByteArray("\0\0", 2);
            break;
        case FloodKind::Unassigned:
            frame = QByteArray("\0\1\x63", 3);
            break;
        case FloodKind::Logins:
            frame = Frame::build(cmdLogin, {QStringLiteral("bad")}).value(); // too short a name
            break;
        case FloodKind::BigMessages:
            return Frame::build(cmdPublicMessage, {QString(bigMessageSize, QLatin1Char('x'))})
                .value();
        }
        return frame.repeated(65536 / frame.size());
    }

    void run(qint64 untilNs)
    {
        const QByteArray data = chunk();
        const bool reads = _kind != FloodKind::Logins;
        const bool paced = _kind == FloodKind::BigMessages;
        const qint64 startNs = nowNs();
        const qint64 intervalNs = nsPerSecond / bigMessagesPerSecond;
        qint64 due = 0; // paced: bytes of the frames due so far that are not yet written
        qint64 ticks = 0;
        qint64 offset = 0;
        std::vector<char> sink(65536);
        for (qint64 now = startNs; now < untilNs && droppedAtNs == 0; now = nowNs()) {
            if (paced && now >= startNs + ticks * intervalNs) {
                ++ticks;
                due += data.size();
            }
            pollfd p{_socket.descriptor(),
                     short((reads ? POLLIN : 0) | (!paced || due > 0 ? POLLOUT : 0)), 0};
            ::poll(&p, 1, 10);
            if (p.revents & (POLLERR | POLLHUP)) {
                droppedAtNs = nowNs();
                break;
            }
            if (p.revents & POLLIN) {
                const ssize_t got =
                    ::recv(_socket.descriptor(), sink.data(), sink.size(), MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    droppedAtNs = nowNs();
                    break;
                }
            }
            if (p.revents & POLLOUT) {
                const qint64 length =
                    paced ? std::min(due, data.size() - offset) : data.size() - offset;
                const ssize_t put = ::send(_socket.descriptor(), data.constData() + offset,
                                           size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put < 0 && errno != EAGAIN) {
                    droppedAtNs = nowNs();
                    break;
                }
                if (put > 0) {
                    bytesSent += put;
                    offset = (offset + put) % data.size();
                    if (paced)
                        due -= put;
                }
            }
        }
    }

    FloodKind _kind;
    PosixPeer _socket;
    std::thread _thread;
};

// A user on a Qt socket: logs in as soon as it is connected and hands on every frame it reads.
class Peer : public QObject
{
public:
    using Handler = std::function<void(quint8 code, const QByteArray &payload)>;

    Peer(const QString &userName, const Options &options, Handler handler)
        : name(userName), _handler(std::move(handler))
    {
        connect(&_socket, &QTcpSocket::connected, this,
                [this] { _socket.write(Frame::build(cmdLogin, {name}).value()); });
        connect(&_socket, &QTcpSocket::readyRead, this, [this] {
            // A user reads all that has arrived.
            readAllFrames(_socket, _parser, [this](quint8 code, const QByteArray &payload) {
                onFrame(code, payload);
            });
        });
        connect(&_socket, &QTcpSocket::disconnected, this, [this] { lost = true; });
        connect(&_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (_socket.state() != QAbstractSocket::ConnectedState)
                lost = true;
        });
        _socket.connectToHost(options.host, options.port);
    }

    void send(const QByteArray &bytes) { _socket.write(bytes); }

    // Logged in and told of every other one of users.
    bool knowsAll(int users) const { return loggedIn && known == users - 1; }

    const QString name;
    std::atomic<bool> loggedIn{false};
    std::atomic<bool> refused{false};
    std::atomic<bool> lost{false};
    std::atomic<int> known{0}; // other users named in user lists and joins

private:
    void onFrame(quint8 code, const QByteArray &payload)
    {
        switch (code) {
        case cmdUserList: {
            const QString list = PayloadReader(payload).readString();
            known += list.isEmpty() ? 0 : int(list.count(QLatin1Char(','))) + 1;
            loggedIn = true;
            break;
        }
        case cmdUserJoined:
            ++known;
            break;
        case cmdErrorNameInvalid:
        case cmdErrorNameUsed:
            refused = true;
            break;
        default:
            break;
        }
        if (_handler)
            _handler(code, payload);
    }

    QTcpSocket _socket;
    FrameParser _parser;
    Handler _handler;
};

// Samples the server's memory every 50 ms while the main thread's event loop runs.
class PeakMemory
{
public:
    explicit PeakMemory(qint64 pid) : _pid(pid)
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] { sample(); });
        _timer.start(50);
    }
    void sample() { peakKiB = std::max(peakKiB, ServerSample::take(_pid).rssKiB); }
    qint64 peakKiB = -1;

private:
    qint64 _pid;
    QTimer _timer;
};

// A thread of peers; calls run in it, one at a time, while the caller waits.
class PeerThread
{
public:
    PeerThread()
    {
        _context.moveToThread(&_thread);
        _thread.start();
    }
    ~PeerThread()
    {
        _thread.quit();
        _thread.wait();
    }
    PeerThread(const PeerThread &) = delete;
    PeerThread &operator=(const PeerThread &) = delete;

    template <typename Fn> void run(Fn fn)
    {
        QMetaObject::invokeMethod(&_context, fn, Qt::BlockingQueuedConnection);
    }

private:
    QThread _thread;
    QObject _context;
};

bool logins(const std::vector<Peer *> &peers, int users, const Options &o)
{
    const auto settled = [&] {
        return std::all_of(peers.begin(), peers.end(),
                           [users](const Peer *p) { return p->knowsAll(users); });
    };
    const auto failed = [&] {
        return std::any_of(peers.begin(), peers.end(),
                           [](const Peer *p) { return p->lost || p->refused; });
    };
    if (!waitUntil([&] { return settled() || failed(); }, qint64(o.timeoutSeconds) * 1000) ||
        !settled()) {
        std::fprintf(stderr, "flood: the logins did not complete\n");
        return false;
    }
    return true;
}

// A user A sends user B a public message every 100 ms, carrying its send time, while a peer
// floods the server.
int runFlood(const Options &o, bool row)
{
    const QString nameA = QStringLiteral("honest_a");
    std::vector<quint32> latenciesUs;
    int sent = 0;
    int received = 0;
    Peer a(nameA, o, {});
    Peer b(QStringLiteral("honest_b"), o, [&](quint8 code, const QByteArray &payload) {
        PayloadReader in(payload);
        if (code != cmdPublicMessage || in.readString() != nameA)
            return;
        const qint64 sentNs = in.readString().section(QLatin1Char(':'), 1, 1).toLongLong();
        latenciesUs.push_back(quint32(std::max<qint64>(0, nowNs() - sentNs) / 1000));
        ++received;
    });
    Flooder flooder(o);
    if (!flooder.connected()) {
        std::fprintf(stderr, "flood: the flooder could not connect\n");
        return 1;
    }
    if (!logins({&a, &b}, flooder.logsIn() ? 3 : 2, o))
        return 1;

    PeakMemory memory(o.serverPid);
    const ServerSample before = ServerSample::take(o.serverPid);
    const qint64 startNs = nowNs();
    const qint64 endNs = startNs + o.seconds * nsPerSecond;
    flooder.start(endNs);
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        a.send(Frame::build(cmdPublicMessage, {QStringLiteral("%1:%2").arg(sent).arg(nowNs())})
                   .value());
        ++sent;
    });
    pace.start(100);
    waitUntil([&] { return nowNs() >= endNs; }, qint64(o.seconds) * 1000 + 1000);
    pace.stop();
    flooder.stop();
    const bool drained =
        waitUntil([&] { return received == sent || b.lost; }, qint64(o.timeoutSeconds) * 1000);
    const ServerSample after = ServerSample::take(o.serverPid);
    memory.sample();

    const quint32 max =
        latenciesUs.empty() ? 0 : *std::max_element(latenciesUs.begin(), latenciesUs.end());
    const quint32 p50 = percentile(latenciesUs, 0.5);
    const quint32 p99 = percentile(latenciesUs, 0.99);
    QStringList dropped;
    if (a.lost)
        dropped << QStringLiteral("A");
    if (b.lost)
        dropped << QStringLiteral("B");
    if (flooder.droppedAtNs != 0)
        dropped << QStringLiteral("flooder after %1 s")
                       .arg(double(flooder.droppedAtNs - startNs) / nsPerSecond, 0, 'f', 1);
    const QByteArray droppedText =
        (dropped.isEmpty() ? QStringLiteral("nobody") : dropped.join(QStringLiteral(", ")))
            .toUtf8();
    std::printf("flood %s for %d s: the flooder wrote %.1f MB\n", qPrintable(o.kindName), o.seconds,
                double(flooder.bytesSent) / 1e6);
    std::printf("A to B: sent %d, received %d, lost %d; latency p50 %.1f ms, p99 %.1f ms, max %.1f"
                " ms%s\n",
                sent, received, sent - received, p50 / 1000.0, p99 / 1000.0, max / 1000.0,
                drained ? "" : " (the rest did not arrive in time)");
    std::printf("dropped: %s\n", droppedText.constData());
    if (o.serverPid > 0)
        std::printf("server: RSS %.1f MiB before, %.1f MiB peak, %.1f MiB after; CPU %.1f s\n",
                    mib(before.rssKiB), mib(memory.peakKiB), mib(after.rssKiB),
                    after.cpuSeconds - before.cpuSeconds);
    if (row)
        std::printf("| %s | %.1f / %.1f / %.1f | %d / %d / %d | %s | %.1f / %.1f | %.1f |\n",
                    qPrintable(o.kindName), p50 / 1000.0, p99 / 1000.0, max / 1000.0, sent,
                    received, sent - received, droppedText.constData(), mib(before.rssKiB),
                    mib(after.rssKiB), after.cpuSeconds - before.cpuSeconds);
    return !a.lost && !b.lost && received == sent ? 0 : 1;
}

// What one recipient has received of the sender's burst messages.
struct Tally
{
    std::atomic<qint64> frames{0};
    std::atomic<qint64> bytes{0};
    std::atomic<qint64> firstOutOfOrder{-1}; // the first frame whose text was not the next one
    std::atomic<qint64> lastNs{0};

    void count(const QString &text, qint64 frameSize, int textSize)
    {
        if (firstOutOfOrder < 0 && text != sequenceText(frames, textSize))
            firstOutOfOrder = qint64(frames);
        ++frames;
        bytes += frameSize;
        lastNs = nowNs();
    }
};

// The bytes of one burst: messages seq first to first + count - 1, for one write.
QByteArray burstBytes(qint64 first, qint64 count, int textSize)
{
    QByteArray bytes;
    for (qint64 seq = first; seq < first + count; ++seq)
        bytes += Frame::build(cmdPublicMessage, {sequenceText(seq, textSize)}).value();
    return bytes;
}

// The users of a burst, spread over a few threads: the sender first, then the readers. Each
// one counts what it receives of the sender's messages, the sender its own copies.
class BurstUsers
{
public:
    static constexpr auto senderName = "sender_1";
    static constexpr auto stallerName = "staller1";

    explicit BurstUsers(const Options &o) : tallies(size_t(1 + o.readers)), _peers(tallies.size())
    {
        const int count = int(tallies.size());
        for (int t = 0; t < std::clamp(o.threads, 1, count); ++t)
            _threads.push_back(std::make_unique<PeerThread>());
        for (int i = 0; i < count; ++i) {
            const QString name = i == 0
                                     ? QString::fromLatin1(senderName)
                                     : QStringLiteral("reader%1").arg(i, 3, 10, QLatin1Char('0'));
            threadOf(i).run([this, &o, i, name] {
                _peers.at(size_t(i)) = std::make_unique<Peer>(
                    name, o, [this, &o, i](quint8 code, const QByteArray &payload) {
                        onFrame(i, o.textSize, code, payload);
                    });
            });
            peers.push_back(_peers.at(size_t(i)).get());
        }
    }
    ~BurstUsers()
    {
        for (size_t i = 0; i < _peers.size(); ++i)
            threadOf(int(i)).run([this, i] { _peers.at(i).reset(); });
    }
    BurstUsers(const BurstUsers &) = delete;
    BurstUsers &operator=(const BurstUsers &) = delete;

    // One write of the sender's socket, from its thread.
    void sendFromSender(const QByteArray &bytes)
    {
        threadOf(0).run([this, &bytes] { _peers.front()->send(bytes); });
    }

    // The CPU time that each of the threads has used so far.
    std::vector<double> threadSeconds()
    {
        std::vector<double> seconds;
        for (auto &thread : _threads)
            thread->run([&seconds] { seconds.push_back(threadCpuSeconds()); });
        return seconds;
    }

    bool anyLost() const
    {
        return std::any_of(peers.begin(), peers.end(),
                           [](const Peer *p) { return p->lost.load(); });
    }

    std::vector<Tally> tallies;
    std::vector<Peer *> peers;
    std::atomic<qint64> stallerLeftNs{0}; // when a user was told that the staller has gone

private:
    void onFrame(int i, int textSize, quint8 code, const QByteArray &payload)
    {
        PayloadReader in(payload);
        if (code == cmdPublicMessage) {
            if (in.readString() == QLatin1String(senderName))
                tallies.at(size_t(i)).count(in.readString(), payload.size() + 3, textSize);
        } else if (code == cmdUserLeft && in.readString() == QLatin1String(stallerName)) {
            qint64 none = 0;
            stallerLeftNs.compare_exchange_strong(none, nowNs());
        }
    }

    PeerThread &threadOf(int i) { return *_threads.at(size_t(i) % _threads.size()); }

    std::vector<std::unique_ptr<Peer>> _peers;
    std::vector<std::unique_ptr<PeerThread>> _threads;
};

// One user sends a burst of messages in one write while the others read as fast as they can.
// With a staller, one more user logs in and never reads, and the burst is repeated (each one
// after the sender has its own copies of the last) until the server has dropped the staller,
// then once more.
int runBurst(const Options &o, bool withStaller, bool row)
{
    BurstUsers users(o);
    const int recipients = int(users.peers.size());
    std::unique_ptr<PosixPeer> staller;
    if (withStaller) {
        staller = std::make_unique<PosixPeer>(o.port, 4096, o.host.toIPv4Address());
        staller->send(
            Frame::build(cmdLogin, {QString::fromLatin1(BurstUsers::stallerName)}).value());
    }
    if (!logins(users.peers, recipients + (withStaller ? 1 : 0), o))
        return 1;
    const std::vector<Peer *> &all = users.peers;
    std::vector<Tally> &tallies = users.tallies;

    PeakMemory memory(o.serverPid);
    const ServerSample before = ServerSample::take(o.serverPid);
    const std::vector<double> cpuBefore = users.threadSeconds();
    const qint64 startNs = nowNs();
    qint64 bursts = 0;
    bool dropSeen = false;
    for (;;) {
        const QByteArray bytes = burstBytes(bursts * o.messages, o.messages, o.textSize);
        users.sendFromSender(bytes);
        ++bursts;
        if (!withStaller)
            break;
        const qint64 expected = bursts * o.messages;
        waitUntil([&] { return tallies.front().frames >= expected || users.anyLost(); },
                  qint64(o.seconds) * 1000);
        if (users.anyLost() || tallies.front().frames < expected ||
            nowNs() - startNs > o.seconds * nsPerSecond || dropSeen)
            break;
        dropSeen = users.stallerLeftNs != 0; // one more burst then, past the staller's place
    }
    const qint64 stallerDroppedNs = users.stallerLeftNs;
    const qint64 expected = bursts * o.messages;
    waitUntil(
        [&] {
            for (size_t i = 0; i < all.size(); ++i) {
                if (tallies.at(i).frames < expected && !all.at(i)->lost)
                    return false;
            }
            return true;
        },
        qint64(o.timeoutSeconds) * 1000);
    const ServerSample after = ServerSample::take(o.serverPid);
    memory.sample();
    // The users' threads are the program's share of the work; near 100% they, not the server,
    // would set the pace.
    const std::vector<double> cpuAfter = users.threadSeconds();
    double busiestSeconds = 0;
    for (size_t t = 0; t < cpuAfter.size(); ++t)
        busiestSeconds = std::max(busiestSeconds, cpuAfter.at(t) - cpuBefore.at(t));
    const double busiestShare = busiestSeconds * nsPerSecond / double(nowNs() - startNs);

    // As relayed: block size, code, the sender's name and the text, each string with its count.
    const qint64 frameSize =
        3 + 4 + 2 * qint64(qstrlen(BurstUsers::senderName)) + 4 + 2 * qint64(o.textSize);
    int complete = 0;
    int inOrder = 0;
    int lost = 0;
    qint64 fewest = expected;
    qint64 most = 0;
    qint64 lastNs = startNs;
    for (int i = 0; i < recipients; ++i) {
        const Tally &t = tallies.at(size_t(i));
        complete += t.frames == expected ? 1 : 0;
        inOrder += t.firstOutOfOrder < 0 ? 1 : 0;
        lost += all.at(size_t(i))->lost ? 1 : 0;
        fewest = std::min<qint64>(fewest, t.frames);
        most = std::max<qint64>(most, t.frames);
        lastNs = std::max<qint64>(lastNs, t.lastNs);
        if (recipients <= 8)
            std::printf("%s: %lld of %lld frames (%lld of %lld bytes), %s%s\n",
                        qPrintable(all.at(size_t(i))->name), qint64(t.frames), expected,
                        qint64(t.bytes), expected * frameSize,
                        t.firstOutOfOrder < 0
                            ? "in order"
                            : qPrintable(QStringLiteral("out of order from frame %1")
                                             .arg(qint64(t.firstOutOfOrder))),
                        all.at(size_t(i))->lost ? ", dropped" : "");
    }
    const double lastFrameSeconds = double(lastNs - startNs) / nsPerSecond;
    std::printf("%lld burst(s) of %lld messages of %d character(s) from %s to %d readers: %d of %d"
                " recipients got all %lld frames, %d in order, %d dropped; the last frame came "
                "after %.2f s; busiest thread of users %.0f%% of the wall time\n",
                bursts, o.messages, o.textSize, BurstUsers::senderName, o.readers, complete,
                recipients, expected, inOrder, lost, lastFrameSeconds, 100 * busiestShare);
    // Nobody may be left to be told of the staller's end; then its own stream tells.
    const bool stallerDropped =
        withStaller && (stallerDroppedNs != 0 || endsWithin(staller->descriptor(), 2000));
    if (withStaller && stallerDroppedNs != 0)
        std::printf("staller: dropped; the others were told after %.2f s\n",
                    double(stallerDroppedNs - startNs) / nsPerSecond);
    else if (withStaller)
        std::printf("staller: %s\n",
                    stallerDropped ? "dropped; nobody was told, its stream ended" : "not dropped");
    if (o.serverPid > 0)
        std::printf("server: RSS %.1f MiB before, %.1f MiB peak, %.1f MiB after; CPU %.1f s\n",
                    mib(before.rssKiB), mib(memory.peakKiB), mib(after.rssKiB),
                    after.cpuSeconds - before.cpuSeconds);
    if (row) {
        std::printf("| %d | %lld / %lld of %lld | %d of %d | %d of %d |", o.readers, fewest, most,
                    expected, inOrder, recipients, lost, recipients);
        if (withStaller)
            std::printf(" %s |", stallerDropped ? "yes" : "no");
        std::printf(" %.2f | %.1f / %.1f / %.1f | %.0f%% |\n", lastFrameSeconds, mib(before.rssKiB),
                    mib(memory.peakKiB), mib(after.rssKiB), 100 * busiestShare);
    }
    const bool delivered = complete == recipients && inOrder == recipients && lost == 0;
    return delivered && (!withStaller || stallerDropped) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1"); // a poll() loop, as loadgen's
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Misbehaving peers against chat-server. --flood KIND: a flood beside an honest pair; "
        "--burst: one write of many messages to readers; --stall: the burst, repeated, past a "
        "user that never reads. The burst's texts are their sequence number in base 62, least "
        "significant digit first, cut to --text-size characters: each reader checks that its "
        "n-th frame carries n's text (one character: n modulo 62)."));
    parser.addHelpOption();
    const auto host = addValueOption(parser, "host", "server address", "127.0.0.1");
    const auto port = addValueOption(parser, "port", "server port", "1234");
    const auto flood =
        addValueOption(parser, "flood", "empty, unassigned, logins or bigmessages", "");
    const QCommandLineOption burst(QStringLiteral("burst"), QStringLiteral("the burst"));
    const QCommandLineOption stall(QStringLiteral("stall"), QStringLiteral("the stall"));
    parser.addOption(burst);
    parser.addOption(stall);
    const auto seconds =
        addValueOption(parser, "seconds", "how long a flood or the stall's bursts go on", "20");
    const auto timeout =
        addValueOption(parser, "timeout", "seconds each wait for frames may take", "60");
    const auto messages = addValueOption(parser, "messages", "messages per burst", "150000");
    const auto readers = addValueOption(parser, "readers", "users who read the burst", "2");
    const auto textSize = addValueOption(parser, "text-size", "characters per burst message", "1");
    const auto threads = addValueOption(parser, "threads", "threads of the burst's users", "4");
    const auto pid =
        addValueOption(parser, "server-pid", "the server's pid, for its memory and CPU", "0");
    const QCommandLineOption row(QStringLiteral("row"), QStringLiteral("also print a table row"));
    parser.addOption(row);
    parser.process(app);

    Options o;
    o.host = QHostAddress(parser.value(host));
    o.port = quint16(parser.value(port).toUInt());
    o.kindName = parser.value(flood);
    o.seconds = parser.value(seconds).toInt();
    o.timeoutSeconds = parser.value(timeout).toInt();
    o.messages = parser.value(messages).toLongLong();
    o.readers = parser.value(readers).toInt();
    o.textSize = parser.value(textSize).toInt();
    o.threads = parser.value(threads).toInt();
    o.serverPid = parser.value(pid).toLongLong();
    const QStringList kinds = {QStringLiteral("empty"), QStringLiteral("unassigned"),
                               QStringLiteral("logins"), QStringLiteral("bigmessages")};
    const int modes =
        int(parser.isSet(flood)) + int(parser.isSet(burst)) + int(parser.isSet(stall));
    if (modes != 1 || o.host.protocol() != QAbstractSocket::IPv4Protocol || o.readers < 0 ||
        o.messages < 1 || o.textSize < 1 || (parser.isSet(flood) && !kinds.contains(o.kindName))) {
        std::fprintf(stderr, "flood: need one of --flood KIND, --burst, --stall, and a numeric IPv4"
                             " --host; see --help\n");
        return 2;
    }
    o.kind = FloodKind(kinds.indexOf(o.kindName));
    if (parser.isSet(flood))
        return runFlood(o, parser.isSet(row));
    return runBurst(o, parser.isSet(stall), parser.isSet(row));
}
