// Load generator for chat-server: logs in many users from several threads, lets some of them
// chat, and reports rates, latencies, the server's memory per user and its own CPU time.

#include "commands.h"
#include "cputime.h"
#include "frame.h"
#include "frameparser.h"
#include "latency.h"
#include "payloadreader.h"
#include "readframes.h"
#include "serversample.h"
#include "valueoption.h"
#include "waituntil.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Options
{
    QHostAddress host;
    quint16 port = 1234;
    int users = 100;
    int senders = 1;
    int messages = 100;   // per sender
    int privateEvery = 2; // every n-th message of a sender is private; 0: none
    int window = 16;      // messages a sender has in flight
    int threads = 4;
    int loginsInFlight = 256;
    int textSize = 32;
    qint64 serverPid = 0;
    int timeoutSeconds = 300;
    QString prefix;
};

// Counters that every thread adds to and the main thread watches.
struct Totals
{
    std::atomic<int> connected{0};
    std::atomic<int> loggedIn{0};
    std::atomic<int> knowEveryone{0}; // users who have been told of all the others
    std::atomic<int> refused{0};
    std::atomic<int> lost{0}; // connections that ended or failed under the generator
    std::atomic<int> leaves{0};
    std::atomic<int> sendersDone{0};
    std::atomic<qint64> delivered{0}; // chat frames received, by all users
    std::atomic<qint64> sent{0};
};

// One thread's share of the users: their sockets, logins and messages.
class Worker : public QObject
{
public:
    Worker(const Options &options, Totals &totals, int first, int step)
        : _options(options), _totals(totals)
    {
        for (int i = first; i < options.users; i += step)
            _users.push_back(std::make_unique<User>(i));
    }

    // Connects and logs in every user, with at most loginsInFlight / threads at a time.
    void startLogins()
    {
        const int inFlight = std::max(1, _options.loginsInFlight / std::max(1, _options.threads));
        for (int i = 0; i < inFlight; ++i)
            connectNext();
    }

    void startMessages()
    {
        for (auto &user : _users) {
            if (user->index < _options.senders)
                sendMore(*user);
        }
    }

    void closeAll()
    {
        for (auto &user : _users) {
            if (user->socket) {
                user->socket->disconnect(this);
                user->socket->abort();
            }
        }
        _users.clear();
    }

    QString name(int index) const
    {
        return _options.prefix + QStringLiteral("%1").arg(index, 6, 10, QLatin1Char('0'));
    }

    std::vector<quint32> latenciesUs;
    std::vector<quint32> loginLatenciesUs;
    double cpuSeconds = 0; // measured in this thread, between markCpu calls
    void markCpu() { cpuSeconds = threadCpuSeconds(); }

private:
    struct User
    {
        explicit User(int i) : index(i) {}
        int index;
        std::unique_ptr<QTcpSocket> socket;
        FrameParser parser;
        qint64 connectStartNs = 0;
        bool loggedIn = false;
        int known = 0; // other users named in user lists and joins
        bool knowsAll = false;
        int sent = 0;
        int inFlight = 0;
    };

    void connectNext()
    {
        if (_next >= _users.size())
            return;
        User &user = *_users.at(_next++);
        user.socket = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = user.socket.get();
        connect(socket, &QTcpSocket::connected, this, [this, &user] {
            _totals.connected++;
            user.socket->write(Frame::build(cmdLogin, {name(user.index)}).value());
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, &user] {
            // A user reads all that has arrived.
            readAllFrames(*user.socket, user.parser,
                          [this, &user](quint8 code, const QByteArray &payload) {
                              onFrame(user, code, payload);
                          });
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { _totals.lost++; });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, &user](QAbstractSocket::SocketError) {
                    if (user.socket->state() != QAbstractSocket::ConnectedState)
                        _totals.lost++;
                });
        user.connectStartNs = nowNs();
        socket->connectToHost(_options.host, _options.port);
    }

    void onFrame(User &user, quint8 code, const QByteArray &payload)
    {
        switch (code) {
        case cmdUserList: {
            const QString list = PayloadReader(payload).readString();
            addKnown(user, list.isEmpty() ? 0 : int(list.count(QLatin1Char(','))) + 1);
            if (!user.loggedIn) {
                user.loggedIn = true;
                loginLatenciesUs.push_back(quint32((nowNs() - user.connectStartNs) / 1000));
                _totals.loggedIn++;
                connectNext();
            }
            break;
        }
        case cmdUserJoined:
            addKnown(user, 1);
            break;
        case cmdUserLeft:
            _totals.leaves++;
            break;
        case cmdPublicMessage:
        case cmdPrivateMessage:
            onMessage(user, payload);
            break;
        case cmdErrorNameInvalid:
        case cmdErrorNameUsed:
            _totals.refused++;
            break;
        default:
            break;
        }
    }

    void addKnown(User &user, int count)
    {
        user.known += count;
        if (!user.knowsAll && user.known == _options.users - 1) {
            user.knowsAll = true;
            _totals.knowEveryone++;
        }
    }

    // The text of a message: sender index, sequence number, send time, padding.
    void onMessage(User &user, const QByteArray &payload)
    {
        PayloadReader in(payload);
        in.readString(); // sender, or the receivers of the sender's own copy
        const QString text = in.readString();
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() < 3)
            return;
        const qint64 sentNs = parts.at(2).toLongLong();
        latenciesUs.push_back(quint32(std::max<qint64>(0, nowNs() - sentNs) / 1000));
        _totals.delivered++;
        if (parts.at(0).toInt() == user.index) { // its own message is back
            --user.inFlight;
            sendMore(user);
        }
    }

    void sendMore(User &user)
    {
        while (user.inFlight < _options.window && user.sent < _options.messages) {
            const int seq = user.sent++;
            ++user.inFlight;
            QString text = QStringLiteral("%1:%2:%3:").arg(user.index).arg(seq).arg(nowNs());
            if (text.size() < _options.textSize)
                text += QString(_options.textSize - text.size(), QLatin1Char('x'));
            const bool isPrivate = _options.privateEvery > 0 &&
                                   seq % _options.privateEvery == _options.privateEvery - 1;
            if (isPrivate) {
                int to = (user.index + 1 + seq * 7) % _options.users;
                if (to == user.index)
                    to = (to + 1) % _options.users;
                user.socket->write(Frame::build(cmdPrivateMessage, {name(to), text}).value());
            } else {
                user.socket->write(Frame::build(cmdPublicMessage, {text}).value());
            }
            _totals.sent++;
        }
        if (user.sent == _options.messages && user.inFlight == 0)
            _totals.sendersDone++;
    }

    const Options &_options;
    Totals &_totals;
    std::vector<std::unique_ptr<User>> _users;
    size_t _next = 0;
};

// Runs fn in each worker's thread and waits for all of them.
template <typename Fn> void inWorkers(std::vector<std::unique_ptr<Worker>> &workers, Fn fn)
{
    for (auto &worker : workers)
        QMetaObject::invokeMethod(
            worker.get(), [&worker, &fn] { fn(*worker); }, Qt::BlockingQueuedConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1"); // a poll() loop: cheaper per socket than glib's sources
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Load generator for chat-server"));
    parser.addHelpOption();
    const auto host = addValueOption(parser, "host", "server address", "127.0.0.1");
    const auto port = addValueOption(parser, "port", "server port", "1234");
    const auto users = addValueOption(parser, "users", "users to log in", "100");
    const auto senders = addValueOption(parser, "senders", "users who send messages", "1");
    const auto messages = addValueOption(parser, "messages", "messages per sender", "100");
    const auto privateEvery =
        addValueOption(parser, "private-every", "every n-th message is private (0: none)", "2");
    const auto window = addValueOption(parser, "window", "messages a sender has in flight", "16");
    const QByteArray defaultThreads =
        QByteArray::number(std::clamp(QThread::idealThreadCount() / 2, 2, 8));
    const auto threads = addValueOption(
        parser, "threads", "threads (default: half the cores, 2 to 8)", defaultThreads.constData());
    const auto logins =
        addValueOption(parser, "logins-in-flight", "logins under way at once", "256");
    const auto textSize = addValueOption(parser, "text-size", "characters per message", "32");
    const auto pid =
        addValueOption(parser, "server-pid", "the server's pid, for its memory and CPU", "0");
    const auto timeout = addValueOption(parser, "timeout", "seconds each phase may take", "300");
    const auto prefix = addValueOption(parser, "prefix", "user names begin with this", "load_");
    const QCommandLineOption row(QStringLiteral("row"), QStringLiteral("also print a table row"));
    parser.addOption(row);
    const auto progressOption =
        addValueOption(parser, "progress", "print the rate every n seconds", "10");
    parser.process(app);

    Options o;
    o.host = QHostAddress(parser.value(host));
    o.port = quint16(parser.value(port).toUInt());
    o.users = parser.value(users).toInt();
    o.senders = std::min(o.users, parser.value(senders).toInt());
    o.messages = parser.value(messages).toInt();
    o.privateEvery = parser.value(privateEvery).toInt();
    o.window = std::max(1, parser.value(window).toInt());
    o.threads = std::max(1, parser.value(threads).toInt());
    o.loginsInFlight = std::max(1, parser.value(logins).toInt());
    o.textSize = parser.value(textSize).toInt();
    o.serverPid = parser.value(pid).toLongLong();
    o.timeoutSeconds = parser.value(timeout).toInt();
    o.prefix = parser.value(prefix);
    if (o.users < 1 || o.host.isNull()) {
        std::fprintf(stderr, "loadgen: need --users >= 1 and a numeric --host\n");
        return 2;
    }

    Totals totals;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<QThread>> threadsList;
    for (int t = 0; t < o.threads; ++t) {
        workers.push_back(std::make_unique<Worker>(o, totals, t, o.threads));
        threadsList.push_back(std::make_unique<QThread>());
        workers.back()->moveToThread(threadsList.back().get());
        threadsList.back()->start();
    }
    const int timeoutMs = o.timeoutSeconds * 1000;
    const auto broken = [&] { return totals.lost > 0 || totals.refused > 0; };

    // Logins: every user connected, logged in and told of every other one.
    const ServerSample before = ServerSample::take(o.serverPid);
    inWorkers(workers, [](Worker &w) { w.markCpu(); });
    double cpu = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    inWorkers(workers, [](Worker &w) { w.startLogins(); });
    const bool loggedIn =
        waitUntil([&] { return totals.loggedIn == o.users || broken(); }, timeoutMs);
    const double loginSeconds = double(clock.nsecsElapsed()) / 1e9;
    const bool settled =
        loggedIn &&
        waitUntil([&] { return totals.knowEveryone == o.users || broken(); }, timeoutMs);
    const double settleSeconds = double(clock.nsecsElapsed()) / 1e9;
    const ServerSample afterLogins = ServerSample::take(o.serverPid);
    const double loginCpu = processCpuSeconds() - cpu;
    double busiestLogin = 0;
    inWorkers(workers, [&](Worker &w) {
        busiestLogin = std::max(busiestLogin, threadCpuSeconds() - w.cpuSeconds);
    });

    // Messages: senders x messages, each sender with a window of them in flight.
    const qint64 publicPerSender =
        o.privateEvery > 0 ? o.messages - o.messages / o.privateEvery : o.messages;
    const qint64 expected =
        qint64(o.senders) * (publicPerSender * o.users + (o.messages - publicPerSender) * 2);
    inWorkers(workers, [](Worker &w) { w.markCpu(); });
    cpu = processCpuSeconds();
    clock.restart();
    bool delivered = true;
    const bool chatted = settled && o.senders > 0 && o.messages > 0;
    QTimer progress; // for long runs: the rate as the server's log grows
    qint64 lastDelivered = 0;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const qint64 now = totals.delivered;
        std::printf("progress: %.0f s, %lld messages sent, %lld frames/s\n",
                    double(clock.elapsed()) / 1000, qint64(totals.sent),
                    (now - lastDelivered) * 1000 / progress.interval());
        std::fflush(stdout);
        lastDelivered = now;
    });
    if (parser.isSet(progressOption))
        progress.start(parser.value(progressOption).toInt() * 1000);
    double messageSeconds = 0;
    double messageCpu = 0;
    double busiestMessage = 0;
    ServerSample afterMessages = afterLogins;
    if (chatted) {
        inWorkers(workers, [](Worker &w) { w.startMessages(); });
        delivered = waitUntil([&] { return totals.delivered >= expected || broken(); }, timeoutMs);
        // The phase ends with the last frame: the wait for any more is not part of it.
        messageSeconds = double(clock.nsecsElapsed()) / 1e9;
        afterMessages = ServerSample::take(o.serverPid);
        messageCpu = processCpuSeconds() - cpu;
        inWorkers(workers, [&](Worker &w) {
            busiestMessage = std::max(busiestMessage, threadCpuSeconds() - w.cpuSeconds);
        });
        waitUntil([&] { return totals.delivered > expected; }, 200); // nothing more may come
        delivered = delivered && totals.delivered == expected && !broken();
    }
    progress.stop();

    std::vector<quint32> latencies;
    std::vector<quint32> loginLatencies;
    for (auto &w : workers) {
        latencies.insert(latencies.end(), w->latenciesUs.begin(), w->latenciesUs.end());
        loginLatencies.insert(loginLatencies.end(), w->loginLatenciesUs.begin(),
                              w->loginLatenciesUs.end());
    }
    // Taken before the users leave: their leaving is no failure of the run.
    const int lost = totals.lost;
    const int leaves = totals.leaves;
    inWorkers(workers, [](Worker &w) { w.closeAll(); });
    for (auto &t : threadsList) {
        t->quit();
        t->wait();
    }

    const double loginsPerSecond = totals.loggedIn / loginSeconds;
    const double framesPerSecond = o.senders > 0 ? double(totals.delivered) / messageSeconds : 0;
    const quint32 p50 = percentile(latencies, 0.50);
    const quint32 p99 = percentile(latencies, 0.99);
    const quint32 max =
        latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    const double kibPerUser =
        before.rssKiB >= 0 ? double(afterLogins.rssKiB - before.rssKiB) / o.users : -1;
    std::printf("users %d, senders %d x %d messages (every %d-th private), %d threads\n", o.users,
                o.senders, o.messages, o.privateEvery, o.threads);
    std::printf("logins: %d in %.3f s = %.0f logins/s; all users told of all others after %.3f s;"
                " login latency p50 %u us, p99 %u us\n",
                int(totals.loggedIn), loginSeconds, loginsPerSecond, settleSeconds,
                percentile(loginLatencies, 0.5), percentile(loginLatencies, 0.99));
    std::printf("messages: sent %lld, delivered %lld of %lld expected in %.3f s = %.0f frames/s;"
                " latency p50 %u us, p99 %u us, max %u us\n",
                qint64(totals.sent), qint64(totals.delivered), o.senders > 0 ? expected : 0,
                messageSeconds, framesPerSecond, p50, p99, max);
    std::printf("generator CPU: logins %.2f s (busiest thread %.0f%% of wall), messages %.2f s"
                " (busiest thread %.0f%% of wall)\n",
                loginCpu, 100 * busiestLogin / loginSeconds, messageCpu,
                messageSeconds > 0 ? 100 * busiestMessage / messageSeconds : 0.0);
    // The server's CPU time over the wall time of the messages, all its threads together: near or
    // above 100%, it had little time to spare (the window takes what the chat leaves).
    const double serverBusy =
        messageSeconds > 0 && o.serverPid > 0
            ? (afterMessages.cpuSeconds - afterLogins.cpuSeconds) / messageSeconds
            : 0;
    const double generatorBusy = messageSeconds > 0 ? busiestMessage / messageSeconds : 0;
    if (o.serverPid > 0)
        std::printf("server: RSS %lld KiB before, %lld KiB logged in (%.1f KiB per user), %lld KiB"
                    " after messages; CPU logins %.2f s, messages %.2f s (%.0f%% of wall)\n",
                    before.rssKiB, afterLogins.rssKiB, kibPerUser, afterMessages.rssKiB,
                    afterLogins.cpuSeconds - before.cpuSeconds,
                    afterMessages.cpuSeconds - afterLogins.cpuSeconds, 100 * serverBusy);
    std::printf("lost connections %d, refused logins %d, leave notices %d\n", lost,
                int(totals.refused), leaves);
    if (parser.isSet(row))
        std::printf(
            "| %d | %d x %d, %d in flight | %.0f | %.1f | %.0f | %.2f / %.2f / %.2f | %.1f |"
            " %.0f%% / %.0f%% | %.0f%% |\n",
            o.users, o.senders, o.messages, o.window, loginsPerSecond, settleSeconds,
            framesPerSecond, p50 / 1000.0, p99 / 1000.0, max / 1000.0, kibPerUser,
            100 * busiestLogin / loginSeconds, 100 * generatorBusy, 100 * serverBusy);
    const bool ok = loggedIn && settled && delivered && lost == 0 && leaves == 0;
    if (!ok)
        std::fprintf(stderr, "loadgen: the run did not complete (see the counts above)\n");
    return ok ? 0 : 1;
}
