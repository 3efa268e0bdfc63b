// The real chat-server window under a flood, headless, in this process: its Dialog, with its
// server, listening on 127.0.0.1:1234 (so this runs in a network namespace of its own,
// testkit/own-loopback), while a Flooder (testkit/), from a thread of its own outside the
// window's event loop, floods it for 15 s. The figure is the longest time that the window's event
// loop went without a pass: a 0-ms timer fires once in every pass, so that is the longest that a
// paint, a click or a key could have waited. The server's debug lines go to a file.

#include "benchsupport.h"
#include "dialog.h"
#include "flood.h"
#include "loopgap.h"
#include "rununtil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <malloc.h>

Q_DECLARE_METATYPE(FloodKind)

class bench_ServerFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodGap_data();
    void floodGap();
    void cleanup();

private:
    QTemporaryDir _logs;
};

void bench_ServerFlood::floodGap_data()
{
    QTest::addColumn<FloodKind>("kind");
    QTest::addColumn<int>("perSecond"); // 0: as fast as it goes

    QTest::newRow("empty blocks") << FloodKind::EmptyBlocks << 0;
    QTest::newRow("refused logins") << FloodKind::RefusedLogins << 0;
    QTest::newRow("big messages") << FloodKind::BigMessages << 0;
    QTest::newRow("big messages, 20 a second") << FloodKind::BigMessages << 20;
}

void bench_ServerFlood::floodGap()
{
    QFETCH(FloodKind, kind);
    QFETCH(int, perSecond);
    const DebugLinesToFile lines(_logs.filePath(QStringLiteral("server.log")));
    Dialog window;
    window.show();
    QCoreApplication::processEvents();
    const double seconds = sized(15, 1);
    Flooder flooder(1234, kind);
    QVERIFY2(flooder.peer().connected(), "the window does not listen on 127.0.0.1:1234");
    flooder.logIn();
    LoopGap gap;
    flooder.floodFor(seconds, perSecond);
    QVERIFY(runUntil([&] { return flooder.peer().writingDone() || flooder.peer().ended(); },
                     int(seconds + 60) * 1000));
    qInfo("%s: longest gap %.0f ms, %lld passes, %.1f MB written%s",
          qPrintable(Flooder::kindName(kind)), gap.longestMs(),
          static_cast<long long>(gap.passes()), double(flooder.peer().written()) / 1e6,
          flooder.peer().ended() ? ", the flooder dropped" : "");
    QTest::setBenchmarkResult(gap.longestMs(), QTest::WalltimeMilliseconds);
}

// The row's window is gone, and its log with it, which a flood of big messages made gigabytes
// long: the next row starts from a heap given back, as a fresh process would, not with a trim of
// the room that this row left (a server's own log is freed only as it ends).
void bench_ServerFlood::cleanup()
{
    malloc_trim(0);
}

QTEST_MAIN(bench_ServerFlood)
#include "serverflood.moc"
