// The real chat-server window (its Dialog, with its server, listening on 127.0.0.1:1234, so this
// runs in a network namespace of its own, testkit/own-loopback) under the load of loadgen, run
// with each row's arguments. For each chat message it notes when the message reached the window
// (its messageToGui) and when the log was first painted with that message's line, or a newer
// one, on top; the figure is the 99th percentile of the delays between the two. It also tells how
// often the log took lines in and was painted, and how many of those paints showed no line at all
// (the view had dropped its layout for new rows and not yet laid them out). The server's debug
// lines go to a file.
//
// pairLatency: an honest pair beside the server's log, user A sending user B a public message
// every millisecond for 10 s, from a thread of its own: the 99th percentile of their times from A
// to B, through the window (its log holding so many lines before) or through chat-serverd, which
// has no window (its log written to /dev/null).

#include "benchsupport.h"
#include "dialog.h"
#include "flood.h"
#include "latency.h"
#include "longlist.h"
#include "manyconnections.h"
#include "myclient.h"
#include "myserver.h"
#include "rununtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPaintEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The sequence number of loadgen's message in a log line or a message: "index:seq:ns:padding".
int sequenceOf(const QString &text)
{
    const int colon = int(text.indexOf(QLatin1Char(':'), text.indexOf(QLatin1String(": ")) + 2));
    return colon < 0
               ? -1
               : text.mid(colon + 1, text.indexOf(QLatin1Char(':'), colon + 1) - colon - 1).toInt();
}

// When each message came to the window and when a paint of the log first showed it.
class LineTimes : public QObject
{
public:
    LineTimes(MyServer *server, QListWidget *log) : _log(log)
    {
        _clock.start();
        // Connection objects are made as users connect; each is watched long before it sends.
        connect(&_scan, &QTimer::timeout, this, [this, server] {
            for (MyClient *client : server->findChildren<MyClient *>()) {
                if (!_watched.contains(client)) {
                    _watched.insert(client);
                    connect(client, &MyClient::messageToGui, this,
                            [this](const QString &message) { arrived(sequenceOf(message)); });
                }
            }
        });
        _scan.start(10);
        connect(log->model(), &QAbstractItemModel::rowsInserted, this, [this] { ++_inserts; });
        log->viewport()->installEventFilter(this);
    }

    // Tells what it noted; the 99th percentile of the delays, in ms.
    double report() const
    {
        std::vector<double> delays;
        int unseen = 0;
        for (size_t seq = 0; seq < _arrived.size(); ++seq) {
            if (_arrived.at(seq) < 0)
                continue;
            if (_shown.at(seq) < 0)
                ++unseen;
            else
                delays.push_back(double(_shown.at(seq) - _arrived.at(seq)) / 1e6);
        }
        std::sort(delays.begin(), delays.end());
        const auto at = [&delays](double p) {
            return delays.empty()
                       ? 0.0
                       : delays.at(std::min(delays.size() - 1, size_t(p * double(delays.size()))));
        };
        const double seconds = double(_lastNs - _firstNs) / 1e9;
        qInfo("lines %zu, never shown %d; delay from arrival to the screen p50 %.1f ms, p99 %.1f "
              "ms, max %.1f ms; while they came (%.2f s): %.0f inserts/s, %.0f log paints/s, %lld "
              "of them empty",
              delays.size(), unseen, at(0.5), at(0.99), delays.empty() ? 0 : delays.back(), seconds,
              seconds > 0 ? double(_insertsWhile) / seconds : 0,
              seconds > 0 ? double(_paintsWhile) / seconds : 0,
              static_cast<long long>(_emptyWhile));
        return at(0.99);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        ++_paints;
        const auto *paint = static_cast<const QPaintEvent *>(event);
        if (_log->verticalScrollBar()->value() != 0 || _log->count() == 0 ||
            paint->rect().top() > 0)
            return false;
        if (!_log->indexAt(QPoint(1, 1)).isValid()) { // no row laid out where the paint is
            ++_empty;
            return false;
        }
        const int top = sequenceOf(_log->item(0)->text());
        const qint64 now = _clock.nsecsElapsed();
        for (; _shownUpTo <= top && _shownUpTo < int(_shown.size()); ++_shownUpTo) {
            if (_arrived.at(size_t(_shownUpTo)) >= 0)
                _shown.at(size_t(_shownUpTo)) = now;
        }
        return false;
    }

private:
    void arrived(int seq)
    {
        if (seq < 0)
            return;
        const qint64 now = _clock.nsecsElapsed();
        if (_arrived.empty()) {
            _firstNs = now;
            _insertsBefore = _inserts;
            _paintsBefore = _paints;
            _emptyBefore = _empty;
        }
        _lastNs = now;
        _insertsWhile = _inserts - _insertsBefore;
        _paintsWhile = _paints - _paintsBefore;
        _emptyWhile = _empty - _emptyBefore;
        if (size_t(seq) >= _arrived.size()) {
            _arrived.resize(size_t(seq) + 1, -1);
            _shown.resize(size_t(seq) + 1, -1);
        }
        _arrived.at(size_t(seq)) = now;
    }

    QListWidget *_log;
    QElapsedTimer _clock;
    QTimer _scan;
    QSet<const MyClient *> _watched;
    std::vector<qint64> _arrived; // by sequence number, ns; -1: not come
    std::vector<qint64> _shown;
    int _shownUpTo = 0;
    qint64 _inserts = 0;
    qint64 _paints = 0;
    qint64 _firstNs = 0;
    qint64 _lastNs = 0;
    qint64 _insertsBefore = 0;
    qint64 _paintsBefore = 0;
    qint64 _insertsWhile = 0;
    qint64 _paintsWhile = 0;
    qint64 _empty = 0; // paints that showed no line
    qint64 _emptyBefore = 0;
    qint64 _emptyWhile = 0;
};

} // namespace

class bench_LogDelay : public QObject
{
    Q_OBJECT

private slots:
    void delay_data();
    void delay();
    void pairLatency_data();
    void pairLatency();

private:
    QTemporaryDir _logs;
};

void bench_LogDelay::delay_data()
{
    QTest::addColumn<QStringList>("load"); // loadgen's arguments
    const QString messages = QString::number(sized(20000, 1000));
    QTest::newRow("100 users, 1 sender, 64 messages of 64 characters in flight")
        << QStringList{"--users", "100",         "--senders", "1",        "--messages",
                       messages,  "--text-size", "64",        "--window", "64"};
}

void bench_LogDelay::delay()
{
    QFETCH(QStringList, load);
    const DebugLinesToFile lines(_logs.filePath(QStringLiteral("server.log")));
    Dialog window;
    window.show();
    auto *server = window.findChild<MyServer *>();
    auto *log = window.findChild<QListWidget *>(QStringLiteral("lwLog"));
    QVERIFY2(server->isListening(), "the window does not listen on 127.0.0.1:1234");
    LineTimes times(server, log);

    QProcess loadgen;
    loadgen.setProcessChannelMode(QProcess::ForwardedChannels);
    loadgen.start(QStringLiteral(LOADGEN_PROGRAM), load);
    QVERIFY(loadgen.waitForStarted());
    QVERIFY(runUntil([&] { return loadgen.state() == QProcess::NotRunning; }, 600000));
    QCOMPARE(loadgen.exitStatus(), QProcess::NormalExit);
    QCOMPARE(loadgen.exitCode(), 0); // all it sent arrived
    QTest::setBenchmarkResult(times.report(), QTest::WalltimeMilliseconds);
}

void bench_LogDelay::pairLatency_data()
{
    QTest::addColumn<int>("logLines"); // in the window's log before; -1: chat-serverd
    QTest::newRow("chat-server, a log of 1,000 lines") << sized(1000, 100);
    QTest::newRow("chat-server, a log of 1,000,000 lines") << sized(1000000, 2000);
    QTest::newRow("chat-serverd") << -1;
}

// In ms.
void bench_LogDelay::pairLatency()
{
    QFETCH(int, logLines);
    const DebugLinesToFile lines(_logs.filePath(QStringLiteral("server.log")));
    std::unique_ptr<Dialog> window;
    QProcess serverd;
    if (logLines >= 0) {
        window = std::make_unique<Dialog>();
        window->show();
        QVERIFY2(window->findChild<MyServer *>()->isListening(),
                 "the window does not listen on 127.0.0.1:1234");
        for (int i = 0; i < logLines; ++i)
            window->onAddLogToGui(QStringLiteral(" message from user_0001: line %1").arg(i),
                                  Qt::black);
        const auto *log = window->findChild<QListWidget *>(QStringLiteral("lwLog"));
        const auto *feed = log->findChild<LongList *>();
        QVERIFY(runUntil([&] { return !feed->changesWaiting(); }, 600000));
        QCOMPARE(log->count(), logLines + 1); // and the window's first
    } else {
        serverd.setStandardOutputFile(QProcess::nullDevice());
        serverd.setStandardErrorFile(QProcess::nullDevice());
        serverd.start(QStringLiteral(CHAT_SERVERD_PROGRAM), QStringList());
        QVERIFY(serverd.waitForStarted());
        QVERIFY2(runUntil(
                     [] {
                         QTcpSocket probe;
                         probe.connectToHost(QHostAddress::LocalHost, 1234);
                         return probe.waitForConnected(100);
                     },
                     10000),
                 "chat-serverd accepts no connection on 127.0.0.1:1234");
    }

    FloodBesideAPair pair(1234, FloodKind::EmptyBlocks); // its flooder never floods
    QVERIFY(pair.logIn(10000));
    const int messages = sized(10000, 500);
    std::thread pacer([&pair, messages] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < messages; ++i) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            pair.ask();
        }
    });
    // Looked at ten times a second, not every millisecond as runUntil() does: the window's
    // event loop is what is measured.
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (pair.received() == messages || pair.pairLost())
            loop.quit();
    });
    look.start(100);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool all = pair.received() == messages;
    pacer.join();
    QVERIFY(all);
    QCOMPARE(pair.received(), messages);
    std::vector<quint32> latencies = pair.latenciesUs();
    const double p50 = percentile(latencies, 0.5) / 1000.0;
    const double p99 = percentile(latencies, 0.99) / 1000.0;
    qInfo("%d messages, 1 a ms: p50 %.2f ms, p99 %.2f ms", messages, p50, p99);
    if (serverd.state() != QProcess::NotRunning) {
        serverd.terminate();
        serverd.waitForFinished();
    }
    QTest::setBenchmarkResult(p99, QTest::WalltimeMilliseconds);
}

// chat-server's open-files limit, for the load's users.
int main(int argc, char *argv[])
{
    prepareForManyConnections();
    QApplication app(argc, argv);
    bench_LogDelay benchmark;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&benchmark, argc, argv);
}

#include "logdelay.moc"
