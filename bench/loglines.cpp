// A window's log as the windows have it (a LogFeed on a LongListView in a dialog of their size;
// every tenth line three lines long, every line coloured) as it grows. takeIn: how long 100,000
// lines, all coming at once, take to go in on top of a log that holds so many already, until the
// tick that has them all in. trickle: the CPU time a line costs, one every half second, in a log
// that holds so many and is at rest. widthsLater: the CPU time that the widths of lines taken in
// by a flood cost when they are measured later, a line.

#include "benchsupport.h"
#include "cputime.h"
#include "logfeed.h"
#include "longlistview.h"
#include "rununtil.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// The log in its dialog, with lines added to it through its feed, as a window adds them.
class Log
{
public:
    Log() : _list(new LongListView(&_window))
    {
        _window.resize(549, 320);
        auto *layout = new QVBoxLayout(&_window);
        _list->setSelectionRectVisible(false);
        layout->addWidget(_list);
        _feed = new LogFeed(_list);
        _window.show();
        QCoreApplication::processEvents();
    }

    // Adds count lines and waits until they are in: whether they are.
    bool add(int count)
    {
        for (int i = 0; i < count; ++i) {
            ++_lines;
            QString text = QTime::currentTime().toString(Qt::TextDate) +
                           QStringLiteral(" message from user_0001: line %1").arg(_lines);
            if (_lines % 10 == 0)
                text += QStringLiteral("\nsecond line\nthird line");
            _feed->add(text, QColor(Qt::blue));
        }
        return runUntil([this] { return !_feed->changesWaiting(); }, 600000) &&
               _list->count() == _lines;
    }

    // The widths that wait after a flood (LongListView::measureWaiting) measured at once, as the
    // ticks that bring no lines would over minutes: the log at rest.
    void settle()
    {
        _list->measureWaiting(std::numeric_limits<qint64>::max());
        QCoreApplication::processEvents();
    }

    LogFeed *feed() const { return _feed; }

private:
    QDialog _window;
    LongListView *_list;
    LogFeed *_feed;
    int _lines = 0;
};

} // namespace

class bench_LogLines : public QObject
{
    Q_OBJECT

private slots:
    void takeIn_data();
    void takeIn();
    void trickle_data();
    void trickle();
    void widthsLater_data() { trickle_data(); }
    void widthsLater();
};

void bench_LogLines::takeIn_data()
{
    QTest::addColumn<int>("lines"); // in the log before
    for (const int lines : {sized(1000, 1000), sized(100000, 2000), sized(1000000, 3000)})
        QTest::newRow(qPrintable(QStringLiteral("%L1 lines").arg(lines))) << lines;
}

// In ms.
void bench_LogLines::takeIn()
{
    QFETCH(int, lines);
    Log log;
    QVERIFY(log.add(lines));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(log.add(sized(100000, 1000)));
    QTest::setBenchmarkResult(double(clock.nsecsElapsed()) / 1e6, QTest::WalltimeMilliseconds);
}

void bench_LogLines::trickle_data()
{
    QTest::addColumn<int>("lines"); // in the log before
    for (const int lines : {sized(1000, 500), sized(100000, 1000), sized(1000000, 2000)})
        QTest::newRow(qPrintable(QStringLiteral("%L1 lines").arg(lines))) << lines;
}

// For five seconds, in ms of CPU time a line, all of the process's threads together.
void bench_LogLines::trickle()
{
    QFETCH(int, lines);
    Log log;
    QVERIFY(log.add(lines));
    log.settle();
    const int trickled = sized(10, 2);
    const double cpu = processCpuSeconds();
    int added = 0;
    // Waits on the timer alone: a wait that looks every millisecond would cost more than a line.
    QEventLoop loop;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        log.feed()->add(QStringLiteral("a line now and then"));
        if (++added == trickled)
            loop.quit();
    });
    timer.start(500);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    timer.stop();
    QCOMPARE(added, trickled);
    QVERIFY(runUntil([&] { return !log.feed()->changesWaiting(); }, 10000));
    QTest::setBenchmarkResult(1000 * (processCpuSeconds() - cpu) / trickled,
                              QTest::WalltimeMilliseconds);
}

// In ms of CPU time per 1,000 lines.
void bench_LogLines::widthsLater()
{
    QFETCH(int, lines);
    Log log;
    QVERIFY(log.add(lines));
    const double cpu = processCpuSeconds();
    log.settle();
    QTest::setBenchmarkResult(1e6 * (processCpuSeconds() - cpu) / lines,
                              QTest::WalltimeMilliseconds);
}

QTEST_MAIN(bench_LogLines)
#include "loglines.moc"
