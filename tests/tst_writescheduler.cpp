#include "fakeoutput.h"
#include "writescheduler.h"

#include <QSignalSpy>
#include <QtTest>

// The write pass alone, with connections whose system takes what the test says.
class tst_WriteScheduler : public QObject
{
    Q_OBJECT

private slots:
    void writesWhatTheSystemTakes_data();
    void writesWhatTheSystemTakes();
    void failedWriteEmptiesTheQueue();
    void withinCapOnceAWriteTakesItThere();
    void forgottenIsWrittenNoMore();
    void othersWaitAfterAThinPass_data();
    void othersWaitAfterAThinPass();
    void dueAtOnceWhileTheOthersWait();
};

static QByteArray frames(int count, int size, char fill)
{
    return QByteArray(size, fill).repeated(count);
}

void tst_WriteScheduler::writesWhatTheSystemTakes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("takes"); // of each write

    QTest::newRow("small frames, all taken") << 100 << 30 << (qint64(1) << 40);
    QTest::newRow("more than a chunk, all taken") << 5 << 60000 << (qint64(1) << 40);
    QTest::newRow("a part of a chunk") << 5 << 60000 << qint64(1000);
    QTest::newRow("nothing") << 3 << 10 << qint64(0);
}

// A pass hands over what the system takes, in order and a chunk at most at a time, and stops
// where it takes less; the next pass goes on from there.
void tst_WriteScheduler::writesWhatTheSystemTakes()
{
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(qint64, takes);

    WriteScheduler writes;
    FakeOutput out;
    out.takes = takes;
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        const QByteArray frame = frames(1, size, char('a' + i % 26));
        out.sendQueue.append(frame);
        all += frame;
    }
    writes.schedule(&out);
    QVERIFY(!writes.isIdle());
    QTRY_COMPARE(out.passes, 1);
    QVERIFY(writes.isIdle());
    const qint64 expected =
        takes >= WriteScheduler::writeChunk ? all.size() : std::min<qint64>(takes, all.size());
    QCOMPARE(out.wire, all.left(qsizetype(expected)));
    QCOMPARE(out.sendQueue.bytes(), all.size() - expected);

    out.takes = qint64(1) << 40; // the system takes more again: the connection schedules it
    writes.schedule(&out);
    QTRY_COMPARE(out.passes, 2);
    QCOMPARE(out.wire, all);
    QVERIFY(out.sendQueue.isEmpty());
}

void tst_WriteScheduler::failedWriteEmptiesTheQueue()
{
    WriteScheduler writes;
    FakeOutput out;
    out.takes = -1;
    out.sendQueue.append(frames(3, 100, 'x'));
    writes.schedule(&out);
    QTRY_COMPARE(out.passes, 1);
    QVERIFY(out.sendQueue.isEmpty());
}

void tst_WriteScheduler::withinCapOnceAWriteTakesItThere()
{
    WriteScheduler writes;
    QSignalSpy withinCap(&writes, &WriteScheduler::withinCap);
    FakeOutput out;
    for (qint64 queued = 0; queued <= SendQueue::maxBacklog; queued += 60000)
        out.sendQueue.append(frames(1, 60000, 'y'));
    QVERIFY(out.sendQueue.overCap());
    out.takes = 1000; // not enough
    writes.schedule(&out);
    QTRY_COMPARE(out.passes, 1);
    QCOMPARE(withinCap.size(), 0);
    out.takes = 60000;
    writes.schedule(&out);
    QTRY_COMPARE(out.passes, 2);
    QCOMPARE(withinCap.size(), 1);
    writes.schedule(&out); // within it already
    QTRY_COMPARE(out.passes, 3);
    QCOMPARE(withinCap.size(), 1);
}

void tst_WriteScheduler::forgottenIsWrittenNoMore()
{
    WriteScheduler writes;
    FakeOutput gone;
    FakeOutput stays;
    gone.sendQueue.append(frames(1, 10, 'g'));
    stays.sendQueue.append(frames(1, 10, 's'));
    writes.schedule(&gone);
    writes.schedule(&stays);
    writes.forget(&gone);
    QTRY_COMPARE(stays.passes, 1);
    QTest::qWait(20);
    QCOMPARE(gone.passes, 0);
    QVERIFY(gone.wire.isEmpty());
}

void tst_WriteScheduler::othersWaitAfterAThinPass_data()
{
    QTest::addColumn<int>("size"); // of each frame of the slow pass
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<bool>("held");

    QTest::newRow("thin pass: the others wait") << 100 << false << true;
    QTest::newRow("thick pass: they do not") << 4000 << false << false;
    QTest::newRow("thin pass, an answer or more room: it does not") << 100 << true << false;
}

// After a pass to the others that took long and wrote little to each, their next one waits for
// as long, gathering what comes meanwhile, and then goes out with no further call; what is due at
// once never waits.
void tst_WriteScheduler::othersWaitAfterAThinPass()
{
    QFETCH(int, size);
    QFETCH(bool, atOnce);
    QFETCH(bool, held);

    WriteScheduler writes;
    FakeOutput slow;
    slow.writeMs = 100; // a pass to thousands of peers
    slow.sendQueue.append(frames(1, size, 's'));
    writes.schedule(&slow);
    writes.writeDue();
    QCOMPARE(slow.passes, 1);

    FakeOutput next;
    const QByteArray first = frames(1, 10, 'a');
    const QByteArray second = frames(1, 10, 'b');
    next.sendQueue.append(first);
    writes.schedule(&next, atOnce);
    writes.writeDue();
    if (!held) {
        QCOMPARE(next.passes, 1);
        QCOMPARE(next.wire, first);
        return;
    }
    QCOMPARE(next.passes, 0);
    QVERIFY(!writes.isIdle());
    next.sendQueue.append(second); // not scheduled again: its queue was not empty
    QTRY_COMPARE(next.passes, 1);
    QCOMPARE(next.wire, first + second);
    QVERIFY(writes.isIdle());
}

// What is due at once while the others' pass waits goes out in the next turn of the event loop, by
// itself (no read pass ends to call for it), and the others' pass still waits for its time.
void tst_WriteScheduler::dueAtOnceWhileTheOthersWait()
{
    WriteScheduler writes;
    FakeOutput slow;
    slow.writeMs = 300;
    slow.sendQueue.append(frames(1, 100, 's'));
    writes.schedule(&slow);
    writes.writeDue(); // thin and slow: the others' next pass waits for some 300 ms
    FakeOutput other;
    other.sendQueue.append(frames(1, 10, 'o'));
    writes.schedule(&other);
    QCoreApplication::processEvents(); // the pass that this posted comes, and holds it back
    QCOMPARE(other.passes, 0);

    FakeOutput answer;
    answer.sendQueue.append(frames(1, 10, 'a'));
    writes.schedule(&answer, true);
    QTRY_COMPARE(answer.passes, 1);
    QCOMPARE(answer.wire, frames(1, 10, 'a'));
    QCOMPARE(other.passes, 0);
    QTRY_COMPARE(other.passes, 1);
    QVERIFY(writes.isIdle());

    writes.schedule(&answer, true); // and later ones are not lost either
    writes.schedule(&other);
    QTRY_COMPARE(answer.passes, 2);
    QTRY_COMPARE(other.passes, 2);
}

QTEST_GUILESS_MAIN(tst_WriteScheduler)
#include "tst_writescheduler.moc"
