#include "backlogjudge.h"
#include "fakeoutput.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

qint64 fakeNow = 0; // the judge's clock, in ms

qint64 fakeClock()
{
    return fakeNow;
}

// Fills the connection's queue with count bytes.
void queueBytes(FakeOutput &out, qint64 count)
{
    const QByteArray block(65536, 'x');
    for (qint64 left = count; left > 0; left -= block.size())
        out.sendQueue.append(block.left(qsizetype(std::min<qint64>(left, block.size()))));
}

// Has the peer take count bytes of the queue.
void take(FakeOutput &out, qint64 count)
{
    QByteArray scratch;
    for (qint64 left = count; left > 0 && !out.sendQueue.isEmpty();) {
        const qint64 offered = out.sendQueue.next(65536, scratch).size();
        const qint64 taken = std::min(left, offered);
        out.sendQueue.taken(taken, offered);
        left -= taken;
    }
}

} // namespace

// The backlog judge alone, on a clock of the test's, with connections whose peers take what the
// test says.
class tst_BacklogJudge : public QObject
{
    Q_OBJECT

private slots:
    void init() { fakeNow = 1000000; }

    void stalledPeer_data();
    void stalledPeer();
    void caughtUpWithTheLast();
    void endedPeerIsJudgedWithinTheCap_data();
    void endedPeerIsJudgedWithinTheCap();
};

void tst_BacklogJudge::stalledPeer_data()
{
    QTest::addColumn<qint64>("queued");
    QTest::addColumn<qint64>("takenMeanwhile"); // evenly over the time
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<bool>("stalled");

    const qint64 cap = SendQueue::maxBacklog;
    const qint64 progress = BacklogJudge::progressBytes;
    const qint64 stall = BacklogJudge::stallMs;
    QTest::newRow("at the cap, taking nothing") << cap << qint64(0) << stall * 10 << false;
    QTest::newRow("over the cap, taking nothing") << cap + 1 << qint64(0) << stall << true;
    QTest::newRow("over the cap, not yet long") << cap + 1 << qint64(0) << stall - 1 << false;
    QTest::newRow("over the cap, taking a little")
        << cap + progress << progress - 1 << stall << true;
    QTest::newRow("over the cap, taking enough") << cap + progress << progress << stall << false;
    QTest::newRow("far over the cap, taking enough for long")
        << 4 * cap << 5 * progress << 5 * stall << false;
    QTest::newRow("far over the cap, taking enough at first")
        << 4 * cap << progress << 2 * stall << true;
}

// A peer with more than the cap waiting has stopped reading when it takes less than
// progressBytes in stallMs, judged from the moment it went over the cap.
void tst_BacklogJudge::stalledPeer()
{
    QFETCH(qint64, queued);
    QFETCH(qint64, takenMeanwhile);
    QFETCH(qint64, afterMs);
    QFETCH(bool, stalled);

    BacklogJudge judge(nullptr, fakeClock);
    FakeOutput out;
    queueBytes(out, queued);
    judge.startJudging(&out); // judged from now on
    judge.judge();
    QCOMPARE(out.stalls, 0);
    judge.startJudging(&out); // word that it is over the cap again starts nothing anew
    const qint64 step = BacklogJudge::judgeMs;
    for (qint64 ms = step; ms <= afterMs && out.stalls == 0; ms += step) {
        take(out, takenMeanwhile * step / afterMs);
        fakeNow += step;
        judge.judge();
    }
    QCOMPARE(out.stalls, stalled ? 1 : 0);
    QCOMPARE(judge.isIdle(), stalled || !out.sendQueue.overCap());
}

// Held-back senders are released once no queue is judged any more: when the last comes within
// the cap, stalls or closes.
void tst_BacklogJudge::caughtUpWithTheLast()
{
    BacklogJudge judge(nullptr, fakeClock);
    QSignalSpy caughtUp(&judge, &BacklogJudge::caughtUp);
    FakeOutput within;
    FakeOutput stalls;
    FakeOutput closes;
    for (FakeOutput *out : {&within, &stalls, &closes}) {
        queueBytes(*out, SendQueue::maxBacklog + 2 * BacklogJudge::progressBytes);
        judge.startJudging(out);
    }
    take(within, 2 * BacklogJudge::progressBytes);
    judge.withinCap(&within);
    fakeNow += BacklogJudge::stallMs;
    take(closes, BacklogJudge::progressBytes); // it reads, and is judged on
    judge.judge();
    QCOMPARE(stalls.stalls, 1);
    QCOMPARE(closes.stalls, 0);
    QCOMPARE(caughtUp.size(), 0);
    judge.forget(&closes);
    QCOMPARE(caughtUp.size(), 1);
    QVERIFY(judge.isIdle());
    judge.forget(&closes); // gone already: nothing more
    QCOMPARE(caughtUp.size(), 1);
}

void tst_BacklogJudge::endedPeerIsJudgedWithinTheCap_data()
{
    QTest::addColumn<qint64>("takes"); // in each judgeMs
    QTest::addColumn<bool>("stalled");

    QTest::newRow("it reads") << BacklogJudge::progressBytes / 4 << false;
    QTest::newRow("it has stopped") << qint64(0) << true;
}

// The queue of a peer that has ended its side is judged whatever its size: it must be taken as a
// queue over the cap must, else its connection would stay for good.
void tst_BacklogJudge::endedPeerIsJudgedWithinTheCap()
{
    QFETCH(qint64, takes);
    QFETCH(bool, stalled);

    BacklogJudge judge(nullptr, fakeClock);
    FakeOutput out;
    out.ended = true;
    queueBytes(out, 10 * BacklogJudge::progressBytes);
    judge.startJudging(&out);
    judge.withinCap(&out); // within it, and still judged
    for (int i = 0; i < 16 && out.stalls == 0; ++i) {
        take(out, takes);
        fakeNow += BacklogJudge::judgeMs;
        judge.judge();
    }
    QCOMPARE(out.stalls, stalled ? 1 : 0);
    QCOMPARE(judge.isIdle(), stalled);
}

QTEST_GUILESS_MAIN(tst_BacklogJudge)
#include "tst_backlogjudge.moc"
