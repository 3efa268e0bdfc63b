// The server under peers that misbehave, at the benchmarks' sizes: floods beside an honest pair,
// one user's burst to many readers, the stall of a reader who never reads, and many senders' fan-in
// to a few readers; the same scenarios (testkit/) that the tests play at small sizes. Each row runs
// against a freshly started chat-server, headless, its debug output to a file; one figure a row
// (QtTest's benchmark results, -csv for a table). The server listens on 127.0.0.1:1234, so this
// runs in a network namespace of its own (testkit/own-loopback). CHAT_BENCH_SERVER names another
// chat-server to measure; CHAT_BENCH_SMOKE=1 takes the smallest sizes, to see that each runs.

#include "benchsupport.h"
#include "burst.h"
#include "fanin.h"
#include "flood.h"
#include "latency.h"
#include "rununtil.h"
#include "serverprogram.h"
#include "serversample.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(FloodKind)

namespace {

// Samples the server's resident memory every 10 ms while the event loop runs: the peak.
class PeakMemory
{
public:
    explicit PeakMemory(qint64 pid) : _pid(pid), _startKiB(ServerSample::take(pid).rssKiB)
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] { sample(); });
        _timer.start(10);
    }
    // Bytes of growth at the peak.
    qint64 growth()
    {
        sample();
        return (_peakKiB - _startKiB) * 1024;
    }

private:
    void sample() { _peakKiB = std::max(_peakKiB, ServerSample::take(_pid).rssKiB); }

    qint64 _pid;
    qint64 _startKiB;
    qint64 _peakKiB = _startKiB;
    QTimer _timer;
};

} // namespace

class bench_Scenarios : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void floodLatency_data();
    void floodLatency();
    void burstTime_data();
    void burstTime();
    void burstMemory_data() { burstTime_data(); }
    void burstMemory();
    void stallDrop_data();
    void stallDrop();
    void fanInTime_data();
    void fanInTime();

private:
    void burst(bool memory);

    QTemporaryDir _logs;
    std::unique_ptr<ServerProgram> _server;
};

void bench_Scenarios::init()
{
    const QString program = qEnvironmentVariable("CHAT_BENCH_SERVER", CHAT_SERVER_PROGRAM);
    _server =
        std::make_unique<ServerProgram>(program, _logs.filePath(QStringLiteral("server.log")));
    const QString notListening = _server->whyNotListening();
    QVERIFY2(notListening.isEmpty(), qPrintable(notListening));
}

void bench_Scenarios::cleanup()
{
    _server.reset();
}

void bench_Scenarios::floodLatency_data()
{
    QTest::addColumn<FloodKind>("kind");
    for (FloodKind kind : {FloodKind::EmptyBlocks, FloodKind::UnassignedCodes,
                           FloodKind::RefusedLogins, FloodKind::BigMessages})
        QTest::newRow(qPrintable(Flooder::kindName(kind))) << kind;
}

// A flood of 20 s (big messages: 20 a second) beside A, who sends B a public message every
// 100 ms: the 99th percentile of their times from A to B, in ms. Every one must arrive within a
// minute after the flood, and neither A nor B may be dropped.
void bench_Scenarios::floodLatency()
{
    QFETCH(FloodKind, kind);
    const double seconds = sized(20, 1);
    FloodBesideAPair pair(1234, kind);
    QVERIFY(pair.logIn(10000));
    pair.flooder.floodFor(seconds, kind == FloodKind::BigMessages ? 20 : 0);
    QTimer asking;
    QObject::connect(&asking, &QTimer::timeout, [&pair] { pair.ask(); });
    asking.start(100);
    runUntil([&] { return pair.flooder.peer().writingDone(); }, int(seconds * 1000) + 1000);
    asking.stop();
    runUntil([&] { return pair.received() == pair.sent() || pair.pairLost(); }, 60000);
    QCOMPARE(pair.received(), pair.sent());
    QVERIFY(!pair.pairLost());

    std::vector<quint32> latencies = pair.latenciesUs();
    const double p50 = percentile(latencies, 0.5) / 1000.0;
    const double p99 = percentile(latencies, 0.99) / 1000.0;
    qInfo("%s: %d messages, p50 %.1f ms, p99 %.1f ms; the flooder wrote %.1f MB%s",
          qPrintable(Flooder::kindName(kind)), pair.sent(), p50, p99,
          double(pair.flooder.peer().written()) / 1e6,
          pair.flooder.peer().ended() ? " and was dropped" : "");
    QTest::setBenchmarkResult(p99, QTest::WalltimeMilliseconds);
}

void bench_Scenarios::burstTime_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("messages");
    // 150,000 one-character messages: 1.35 MB in, 4.35 MB out to each recipient.
    QTest::newRow("2 readers") << 2 << sized(150000, 3000);
    QTest::newRow("300 readers") << sized(300, 10) << sized(150000, 3000);
}

// One write of the burst by the sender, relayed to himself and to every reader: when the last
// message reached its last recipient, in ms from the write. Everybody must get all, in order.
void bench_Scenarios::burstTime()
{
    burst(false);
}

// The same: how far the server's resident memory grew, at its peak.
void bench_Scenarios::burstMemory()
{
    burst(true);
}

void bench_Scenarios::burst(bool memory)
{
    QFETCH(int, readers);
    QFETCH(int, messages);
    Burst burst(1234, {readers, messages, 1, 0, 1});
    QVERIFY(burst.logIn(60000));
    PeakMemory peak(_server->pid());
    const std::vector<double> cpuBefore = burst.cpuSeconds();
    QVERIFY(burst.run(240000));
    const double seconds = double(burst.lastNs() - burst.startNs()) / 1e9;
    const std::vector<double> cpuAfter = burst.cpuSeconds();
    double busiest = 0;
    for (size_t i = 0; i < cpuAfter.size(); ++i)
        busiest = std::max(busiest, cpuAfter.at(i) - cpuBefore.at(i));
    for (int i = 0; i < burst.recipients(); ++i)
        QCOMPARE(burst.firstOutOfOrder(i), qint64(-1));
    const qint64 growth = peak.growth();
    // Near 100%, a recipient's thread, not the server, would set the pace.
    qInfo("%d recipients: the last message after %.2f s; the server grew by %.1f MiB at its peak;"
          " busiest recipient thread %.0f%% of the wall time",
          burst.recipients(), seconds, double(growth) / 1048576, 100 * busiest / seconds);
    if (memory)
        QTest::setBenchmarkResult(qreal(growth), QTest::BytesAllocated);
    else
        QTest::setBenchmarkResult(seconds * 1000, QTest::WalltimeMilliseconds);
}

void bench_Scenarios::stallDrop_data()
{
    QTest::addColumn<int>("messages"); // of a round
    QTest::newRow("1 reader") << sized(150000, 5000);
}

// The burst, repeated each time the sender has his own copies, beside a user who logged in on a
// receive buffer of 4 KiB and never reads: when the others were told that he was dropped, in ms
// from the first round. Nobody else may be dropped, and everybody gets all, in order.
void bench_Scenarios::stallDrop()
{
    QFETCH(int, messages);
    Burst stall(1234, {1, messages, 1, 4096, 1000});
    QVERIFY(stall.logIn(60000));
    QVERIFY(stall.run(120000));
    QVERIFY(stall.stallerToldNs() != 0);
    for (int i = 0; i < stall.recipients(); ++i)
        QCOMPARE(stall.firstOutOfOrder(i), qint64(-1));
    const double seconds = double(stall.stallerToldNs() - stall.startNs()) / 1e9;
    qInfo("%d rounds of %d messages; the others were told after %.2f s", stall.roundsSent(),
          messages, seconds);
    QTest::setBenchmarkResult(seconds * 1000, QTest::WalltimeMilliseconds);
}

void bench_Scenarios::fanInTime_data()
{
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("messages"); // from each sender, to every reader
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("paceBytes"); // what a reader takes every 2 ms; 0: all there is
    // Private messages of 32,000 characters: frames of 64,060 bytes to each reader.
    QTest::newRow("500 senders at once, 3 readers") << sized(500, 20) << 1 << 3 << 0;
    QTest::newRow("2 senders, a reader at 1.9 MB/s") << 2 << sized(72, 8) << 1 << 4096;
}

// Many senders' private messages to a few readers, completed by the server in about one pass:
// when every reader had every message, in ms from the start of the senders' writes. No reader
// may be dropped.
void bench_Scenarios::fanInTime()
{
    QFETCH(int, senders);
    QFETCH(int, messages);
    QFETCH(int, readers);
    QFETCH(int, paceBytes);
    FanIn fanIn(1234, {senders, messages, readers, {paceBytes, paceBytes > 0 ? 2 : 0}, 32000});
    QVERIFY(fanIn.logIn(60000));
    const qint64 startNs = nowNs();
    QVERIFY(fanIn.run(120000));
    QCOMPARE(fanIn.readersLost(), 0);
    QTest::setBenchmarkResult(double(nowNs() - startNs) / 1e6, QTest::WalltimeMilliseconds);
}

QTEST_GUILESS_MAIN(bench_Scenarios)
#include "scenarios.moc"
