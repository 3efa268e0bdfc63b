// A window's log under a burst, with a screen reader attached: the real window, shown on a
// display of its own with accessibility on (run under testkit/atspi-session), the accessibility
// client of testkit/atspiclient.py reading the top line ten times a second and following the log
// by the window's events, and a peer that sends a burst of numbered lines as fast as the window
// takes them, or at a pace (LineSender). Built once for each window (logaccess_server,
// logaccess_client). Two figures from each row's burst: answer, the slowest answer to one of the
// client's readings (while the burst came, and after it until the client had heard of its last
// line); lag, how long after a line showed on top the line the client follows named it or a newer
// one. Its log line adds how many lines on top it never named, and how long the burst took from
// its first line on screen to its last. In one row the client has read every line of a log of
// some thousand lines first, as a reader going through the log does.

#include "atspiclient.h"
#include "benchsupport.h"
#include "latency.h"
#include "logwindow.h"
#include "rununtil.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// When each line of the burst first showed on top of the log.
class TopTimes : public QObject
{
public:
    explicit TopTimes(const LogWindow &window) : _window(window)
    {
        window.log()->viewport()->installEventFilter(this);
    }
    std::map<int, qint64> shown; // line number, ns

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && _window.log()->verticalScrollBar()->value() == 0 &&
            static_cast<QPaintEvent *>(event)->rect().top() <= 0)
            shown.emplace(_window.topNumber(), nowNs()); // the clock of the client's trace
        return false;
    }

private:
    const LogWindow &_window;
};

double percentileOf(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

} // namespace

// What one row's burst showed.
struct Figures
{
    double slowestAnswerMs = 0;
    double lagP99Ms = 0; // of the followed line behind the screen; -1: it named none of the lines
};

class bench_LogAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answer_data() { rows(); }
    void answer();
    void lag_data() { rows(); }
    void lag();

private:
    static void rows();
    // The row's burst, run once for both figures.
    Figures measured();
    Figures burst(int readFirst, int lines, int perSecond);

    QTemporaryDir _files;
    QHash<QString, Figures> _measured; // by row
};

void bench_LogAccess::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // the trace lines
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "runs on a display with accessibility on (testkit/atspi-session)");
}

void bench_LogAccess::rows()
{
    QTest::addColumn<int>("readFirst"); // lines the client reads before the burst
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("perSecond"); // 0: as fast as the window takes them
    const int lines = sized(10000, 500);
    QTest::newRow("10,000 lines") << 0 << lines << 0;
    QTest::newRow("10,000 lines at 2,000 a second") << 0 << lines << 2000;
    QTest::newRow("10,000 lines, 3,000 read first") << sized(3000, 100) << lines << 0;
}

// The slowest answer to one of the client's readings, ms.
void bench_LogAccess::answer()
{
    QTest::setBenchmarkResult(measured().slowestAnswerMs, QTest::WalltimeMilliseconds);
}

// How long after a line showed on top the line the client follows named it or a newer one: the
// 99th percentile, ms; -1 where it named none.
void bench_LogAccess::lag()
{
    QTest::setBenchmarkResult(measured().lagP99Ms, QTest::WalltimeMilliseconds);
}

Figures bench_LogAccess::measured()
{
    QFETCH(int, readFirst);
    QFETCH(int, lines);
    QFETCH(int, perSecond);
    const QString row = QString::fromUtf8(QTest::currentDataTag());
    if (!_measured.contains(row))
        _measured.insert(row, burst(readFirst, lines, perSecond));
    return _measured.value(row);
}

Figures bench_LogAccess::burst(int readFirst, int lines, int perSecond)
{
    LogWindow window;
    if (!window.sender().connected() || !window.ready())
        qFatal("the window did not take its sender's login");
    const QString trace = _files.filePath(QStringLiteral("trace"));
    AtspiClient client({QStringLiteral("--trace"), trace});
    if (!client.ask("ready").value("ready").toBool())
        qFatal("the accessibility client found no log");
    if (readFirst > 0) {
        window.sender().sendUpTo(readFirst);
        runUntil([&] { return window.topNumber() == readFirst; }, 60000);
        client.ask("walk", 600000);
    }

    const TopTimes times(window);
    const int last = readFirst + lines;
    window.sender().sendUpTo(last, perSecond);
    // Cut short after a minute: a window that takes the lines in so slowly has failed anyway.
    runUntil([&] { return window.topNumber() == last; }, 60000);
    const int shownLast = window.topNumber();
    client.ask("sync " + QByteArray::number(shownLast)); // what was told by now has come
    const QJsonObject state = client.ask("state");

    std::vector<std::pair<qint64, int>> followed; // ns, line number
    QFile file(trace);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QList<QByteArray> words = file.readLine().trimmed().split(' ');
            if (words.size() == 3 && words.at(0) == "followed")
                followed.emplace_back(words.at(1).toLongLong(), words.at(2).toInt());
        }
    }
    std::vector<double> lags;
    int neverNamed = 0;
    for (const auto &shown : times.shown) {
        const int line = shown.first;
        if (line <= readFirst)
            continue;
        const auto named = std::find_if(followed.begin(), followed.end(),
                                        [line](const auto &f) { return f.second >= line; });
        if (named == followed.end())
            ++neverNamed;
        else
            lags.push_back(double(std::max<qint64>(0, named->first - shown.second)) / 1e6);
    }
    const auto firstShown = times.shown.upper_bound(readFirst);
    const double takeIn = firstShown == times.shown.end()
                              ? 0
                              : double(times.shown.rbegin()->second - firstShown->second) / 1e9;
    Figures figures;
    figures.slowestAnswerMs = state.value("worstMs").toDouble();
    figures.lagP99Ms = lags.empty() ? -1 : percentileOf(lags, 0.99);
    qInfo("lines shown %d of %d in %.2f s; slowest answer %.1f ms over %d readings (%d failed); "
          "the followed line named a line shown on top after p50 %.1f ms, p99 %.1f ms, max "
          "%.1f ms, never for %d of %zu",
          shownLast - readFirst, lines, takeIn, figures.slowestAnswerMs,
          state.value("polls").toInt(), state.value("errors").toInt(), percentileOf(lags, 0.5),
          percentileOf(lags, 0.99), lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end()),
          neverNamed, lags.size() + size_t(neverNamed));
    return figures;
}

QTEST_MAIN(bench_LogAccess)
#include "logaccess.moc"
