// Load generator for any server of this protocol: a storm of logins from several threads, then
// some of the users chat; reports rates, latencies, the server's memory per user and CPU, and
// its own CPU time.

#include "chatload.h"
#include "cputime.h"
#include "latency.h"
#include "loginstorm.h"
#include "rununtil.h"
#include "serversample.h"
#include "syscallcount.h"
#include "valueoption.h"
#ifdef CHAT_WEB
#include "weblooppeer.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// How much of the wall time the busiest thread used, between two readings of each one's CPU.
double busiestShare(const std::vector<double> &before, const std::vector<double> &after,
                    double seconds)
{
    // Threads are matched by position, so both readings have to list the same threads in the same
    // order, and at() throws if the first list is the shorter one. For example, {1.0, 2.0} and
    // then {1.5, 4.0} over 4 s give differences of 0.5 and 2.0, hence a share of 0.5, which is
    // printed as 50%.
    double busiest = 0;
    for (size_t t = 0; t < after.size(); ++t)
        busiest = std::max(busiest, after.at(t) - before.at(t));
    // A phase that took no time gives 0 instead of a division by zero.
    return seconds > 0 ? busiest / seconds : 0;
}

} // namespace

// Runs the phases one after the other: logins, messages, idle time, report. CPU and memory are
// read just before and just after a phase, and the report works with the differences, so other
// work put between a reading and its phase would be counted in it. Returns 0 for a complete run, 1
// for an incomplete one and 2 for unusable arguments.
int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1"); // a poll() loop: cheaper per socket than glib's sources
    // The main thread's event dispatcher is chosen while this object is built, so the variable
    // above has to be set by now.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Load generator for any server of the chat protocol"));
    parser.addHelpOption();
    const auto host = addValueOption(parser, "host", "server address", "127.0.0.1");
    const auto port = addValueOption(parser, "port", "server port", "1234");
    const auto users = addValueOption(parser, "users", "users to log in", "100");
    const auto senders = addValueOption(parser, "senders", "users who send messages", "1");
    const auto messages = addValueOption(parser, "messages", "messages per sender", "100");
    const auto privateEvery =
        addValueOption(parser, "private-every", "every n-th message is private (0: none)", "2");
    const auto window = addValueOption(parser, "window", "messages a sender has in flight", "16");
    // 4 cores give 2 threads, 12 give 6 and 32 give 8; a single core gives 0 by the division,
    // raised to 2. The array has a name so that the pointer taken from it stays valid.
    const QByteArray defaultThreads =
        QByteArray::number(std::clamp(QThread::idealThreadCount() / 2, 2, 8));
    const auto threads = addValueOption(
        parser, "threads", "threads (default: half the cores, 2 to 8)", defaultThreads.constData());
    const auto loginsInFlight =
        addValueOption(parser, "logins-in-flight", "logins under way at once", "256");
    const auto textSize = addValueOption(parser, "text-size", "characters per message", "32");
    const auto pid =
        addValueOption(parser, "server-pid", "the server's pid, for its memory and CPU", "0");
    const auto timeout = addValueOption(parser, "timeout", "seconds each phase may take", "300");
    const auto prefix = addValueOption(parser, "prefix", "user names begin with this", "load_");
    const QCommandLineOption row(QStringLiteral("row"), QStringLiteral("also print a table row"));
    parser.addOption(row);
#ifdef CHAT_WEB
    const QCommandLineOption web(
        QStringLiteral("web"),
        QStringLiteral("the users join over the WebSocket of the chat's web page on --port"));
    parser.addOption(web);
#endif
    const QCommandLineOption syscalls(
        QStringLiteral("syscalls"),
        QStringLiteral("count the server's send calls and loop turns (perf, as root)"));
    parser.addOption(syscalls);
    const auto idle = addValueOption(
        parser, "idle", "seconds the users stay online, idle, after the messages", "0");
    const auto progressOption =
        addValueOption(parser, "progress", "print the rate every n seconds", "10");
    // Ends the program itself on --help or an unknown option, so the options have to be added
    // before this call.
    parser.process(app);

    // Only takes a numeric address: a name such as localhost leaves it null, which is refused
    // below.
    const QHostAddress address(parser.value(host));
    LoginStorm::Size stormSize;
    // toInt() gives 0 for text that is no number. For the users that is refused below; threads,
    // logins in flight and the window are raised to 1 instead.
    stormSize.users = parser.value(users).toInt();
    stormSize.threads = std::max(1, parser.value(threads).toInt());
    stormSize.inFlight = std::max(1, parser.value(loginsInFlight).toInt());
    stormSize.prefix = parser.value(prefix);
    ChatLoad::Size chatSize;
    // There can't be more senders than users: --users 10 --senders 50 gives 10 senders.
    chatSize.senders = std::min(stormSize.users, parser.value(senders).toInt());
    chatSize.messages = parser.value(messages).toInt();
    chatSize.privateEvery = parser.value(privateEvery).toInt();
    chatSize.window = std::max(1, parser.value(window).toInt());
    chatSize.textSize = parser.value(textSize).toInt();
    const qint64 serverPid = parser.value(pid).toLongLong();
    const int timeoutMs = parser.value(timeout).toInt() * 1000;
    if (stormSize.users < 1 || address.isNull()) {
        std::fprintf(stderr, "loadgen: need --users >= 1 and a numeric --host\n");
        return 2;
    }

    // Logins: every user connected, logged in and told of every other one.
    LoginStorm storm(address, quint16(parser.value(port).toUInt()), stormSize);
#ifdef CHAT_WEB
    // The kind of peer has to be chosen before storm.start() below.
    if (parser.isSet(web))
        storm.setPeerMaker(WebLoopPeer::make);
#endif
    // Counting needs both the option and a server pid. If it can't start, that is only reported,
    // and the run goes on without it.
    const bool counting = parser.isSet(syscalls) && serverPid > 0;
    SyscallCount count;
    if (counting && !count.start(serverPid))
        std::fprintf(stderr, "loadgen: perf cannot count the server's system calls\n");
    // The state before the first login: memory per user and the CPU time of the logins are
    // differences from this sample, so it must be taken before storm.start().
    const ServerSample before = ServerSample::take(serverPid);
    std::vector<double> threadCpu = storm.threadCpuSeconds();
    double cpu = processCpuSeconds();
    storm.start();
    const bool settled = storm.wait(timeoutMs);
    const double loginSeconds = storm.loggedInSeconds();
    const ServerSample afterLogins = ServerSample::take(serverPid);
    const SyscallCount::Counts loginCalls = count.stop();
    const double loginCpu = processCpuSeconds() - cpu;
    // Divided by the time until all users were told of each other, not by the shorter login time,
    // because the CPU readings also span the wait for that.
    const double busiestLogin =
        busiestShare(threadCpu, storm.threadCpuSeconds(), storm.settledSeconds());

    // Messages: senders x messages, each sender with a window of them in flight.
    ChatLoad chat(storm, chatSize);
    QElapsedTimer clock;
    QTimer progress; // for long runs: the rate as the server's log grows
    qint64 lastDelivered = 0;
    // Each tick reports only what came since the one before, kept in lastDelivered. It multiplies
    // before it divides, as these are integers: 50,000 new frames in an interval of 10,000 ms give
    // 5,000 frames/s.
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const qint64 now = chat.delivered();
        std::printf("progress: %.0f s, %lld messages sent, %lld frames/s\n",
                    double(clock.elapsed()) / 1000, chat.sent(),
                    (now - lastDelivered) * 1000 / progress.interval());
        // Output to a file or a pipe is buffered, so without this the progress would show up only
        // much later.
        std::fflush(stdout);
        lastDelivered = now;
    });
    // Starts as true so that a run without messages, as with --senders 0, can still succeed on its
    // logins alone.
    bool delivered = true;
    double messageCpu = 0;
    double busiestMessage = 0;
    // Starts as the sample after the logins, so that a skipped message phase shows a CPU
    // difference of 0.
    ServerSample afterMessages = afterLogins;
    SyscallCount::Counts messageCalls;
    // Chatting starts only once the storm has settled; after a login phase that timed out, the run
    // goes straight on to the report and fails.
    if (settled && chatSize.senders > 0 && chatSize.messages > 0) {
        // The counter was stopped after the logins and starts afresh here, which keeps the counts
        // of the two phases apart.
        if (counting)
            count.start(serverPid);
        // Both baselines are read anew, or the CPU time of the logins would be counted with the
        // messages.
        threadCpu = storm.threadCpuSeconds();
        cpu = processCpuSeconds();
        clock.start();
        // isSet() is true only if the option was given, so its default of 10 doesn't turn the
        // progress lines on. The clock is already running when the first tick reads it.
        if (parser.isSet(progressOption))
            progress.start(parser.value(progressOption).toInt() * 1000);
        chat.start();
        delivered = chat.wait(timeoutMs);
        // Stopped here, or the timer would go on printing during the idle time below.
        progress.stop();
        afterMessages = ServerSample::take(serverPid);
        messageCalls = count.stop();
        messageCpu = processCpuSeconds() - cpu;
        busiestMessage = busiestShare(threadCpu, storm.threadCpuSeconds(), chat.seconds());
    }
    const double messageSeconds = chat.seconds();
    // Idle users, to see what the server gives back after a while, and to look at it meanwhile.
    const int idleMs = parser.value(idle).toInt() * 1000;
    ServerSample afterIdle;
    if (idleMs > 0) {
        std::printf("idle for %d s\n", idleMs / 1000);
        std::fflush(stdout);
        // The condition is never true, so this waits for the full time while the users stay
        // connected.
        runUntil([] { return false; }, idleMs);
        afterIdle = ServerSample::take(serverPid);
        std::printf("server: RSS %lld KiB after %d s idle (%.1f KiB per user)\n", afterIdle.rssKiB,
                    idleMs / 1000, double(afterIdle.rssKiB - before.rssKiB) / stormSize.users);
    }

    std::vector<quint32> latencies = chat.latenciesUs();
    std::vector<quint32> loginLatencies = storm.loginLatenciesUs();
    // Taken before the users leave: their leaving is no failure of the run.
    const int lost = storm.lost();
    const int leaves = storm.leaves();
    storm.closeAll();

    const double loginsPerSecond = storm.loggedIn() / loginSeconds;
    const double framesPerSecond =
        messageSeconds > 0 ? double(chat.delivered()) / messageSeconds : 0;
    const quint32 p50 = percentile(latencies, 0.50);
    const quint32 p99 = percentile(latencies, 0.99);
    // Looks through the whole list, so it doesn't depend on its order; an empty list has no
    // element to read and gives 0.
    const quint32 max =
        latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    // A negative reading before the logins means there is no memory figure, passed on as -1.
    // Otherwise 20,000 KiB before and 26,000 KiB after for 100 users give 60.0 KiB each.
    const double kibPerUser =
        before.rssKiB >= 0 ? double(afterLogins.rssKiB - before.rssKiB) / stormSize.users : -1;
    std::printf("users %d, senders %d x %d messages (every %d-th private), %d threads\n",
                stormSize.users, chatSize.senders, chatSize.messages, chatSize.privateEvery,
                stormSize.threads);
    std::printf("logins: %d in %.3f s = %.0f logins/s; all users told of all others after %.3f s;"
                " login latency p50 %u us, p99 %u us\n",
                storm.loggedIn(), loginSeconds, loginsPerSecond, storm.settledSeconds(),
                percentile(loginLatencies, 0.5), percentile(loginLatencies, 0.99));
    // The expected number is asked for only if there are senders, and is 0 otherwise.
    std::printf("messages: sent %lld, delivered %lld of %lld expected in %.3f s = %.0f frames/s;"
                " latency p50 %u us, p99 %u us, max %u us\n",
                chat.sent(), chat.delivered(), chatSize.senders > 0 ? chat.expected() : 0,
                messageSeconds, framesPerSecond, p50, p99, max);
    std::printf("generator CPU: logins %.2f s (busiest thread %.0f%% of wall), messages %.2f s"
                " (busiest thread %.0f%% of wall)\n",
                loginCpu, 100 * busiestLogin, messageCpu, 100 * busiestMessage);
    // The server's CPU time over the wall time of the messages, all its threads together: near or
    // above 100%, it had little time to spare (the window takes what the chat leaves).
    const double serverBusy =
        messageSeconds > 0 && serverPid > 0
            ? (afterMessages.cpuSeconds - afterLogins.cpuSeconds) / messageSeconds
            : 0;
    // The share can exceed 100%, as the server's threads are added up: 3 s of CPU time during 2 s
    // of messages print as 150%.
    if (serverPid > 0)
        std::printf("server: RSS %lld KiB before, %lld KiB logged in (%.1f KiB per user), %lld KiB"
                    " after messages; CPU logins %.2f s, messages %.2f s (%.0f%% of wall)\n",
                    before.rssKiB, afterLogins.rssKiB, kibPerUser, afterMessages.rssKiB,
                    afterLogins.cpuSeconds - before.cpuSeconds,
                    afterMessages.cpuSeconds - afterLogins.cpuSeconds, 100 * serverBusy);
    // The counts of both phases are printed only if the login phase has some.
    if (!loginCalls.empty()) {
        const qint64 frames = chat.delivered();
        std::printf("server system calls: logins %lld sends (%.1f a login), %lld loop waits;"
                    " messages %lld sends (%.3f a delivered frame), %lld loop waits\n",
                    SyscallCount::sends(loginCalls),
                    double(SyscallCount::sends(loginCalls)) / stormSize.users,
                    SyscallCount::waits(loginCalls), SyscallCount::sends(messageCalls),
                    frames > 0 ? double(SyscallCount::sends(messageCalls)) / double(frames) : 0,
                    SyscallCount::waits(messageCalls));
        // Goes by the kinds of call counted during the logins and looks up the message count of
        // the same kind by its name.
        for (const auto &[kind, calls] : loginCalls)
            std::printf("  %s: logins %lld, messages %lld\n", qPrintable(kind), calls,
                        SyscallCount::value(messageCalls, qPrintable(kind)));
    }
    std::printf("lost connections %d, refused logins %d, leave notices %d\n", lost, storm.refused(),
                leaves);
    if (parser.isSet(row)) {
        // A dash fills the cell if there was no idle time or its memory reading failed, so the row
        // keeps its number of columns.
        const QByteArray idleMiB = idleMs > 0 && afterIdle.rssKiB >= 0
                                       ? QByteArray::number(double(afterIdle.rssKiB) / 1024, 'f', 1)
                                       : QByteArray("-");
        // Rounded to a whole number: 2,512 sends for 100 users show as 25.
        const QByteArray sendsPerLogin =
            loginCalls.empty()
                ? QByteArray("-")
                : QByteArray::number(double(SyscallCount::sends(loginCalls)) / stormSize.users, 'f',
                                     0);
        // The arguments have to stay in the order of the cells. Units differ from the lines above:
        // latencies go from microseconds to milliseconds (1,500 becomes 1.50) and the server's
        // memory from KiB to MiB, while memory per user stays in KiB.
        std::printf(
            "| %d (%d at once) | %d x %d, %d in flight | %.0f | %.1f | %.0f | %.2f / %.2f / %.2f |"
            " %.1f | %.0f%% / %.0f%% | %.0f%% | %.1f / %.1f / %s | %.2f | %s |\n",
            stormSize.users, stormSize.inFlight, chatSize.senders, chatSize.messages,
            chatSize.window, loginsPerSecond, storm.settledSeconds(), framesPerSecond, p50 / 1000.0,
            p99 / 1000.0, max / 1000.0, kibPerUser, 100 * busiestLogin, 100 * busiestMessage,
            100 * serverBusy, double(afterLogins.rssKiB) / 1024,
            double(afterMessages.rssKiB) / 1024, idleMiB.constData(),
            afterLogins.cpuSeconds - before.cpuSeconds, sendsPerLogin.constData());
    }
    // Uses the numbers of lost connections and leave notices saved before closeAll(), so only
    // users who dropped out during the run make it fail.
    const bool ok = settled && delivered && lost == 0 && leaves == 0;
    if (!ok)
        std::fprintf(stderr, "loadgen: the run did not complete (see the counts above)\n");
    // The delay benchmark in bench/logdelay.cpp runs this program and requires 0 before it reports
    // its figure.
    return ok ? 0 : 1;
}
