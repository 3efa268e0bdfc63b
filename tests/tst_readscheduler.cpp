#include "readscheduler.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A connection with so many frames of input, which it reads as a share allows.
class FakeInput : public ReadableConnection
{
public:
    explicit FakeInput(int frames) : frames(frames) {}

    Input readShare(const Share &share) override
    {
        shares.append(share.frames);
        if (holdBackAt >= 0 && frames > holdBackAt) {
            frames = holdBackAt;
            holdBackAt = -1;
            return Input::HeldBack;
        }
        const int read = std::min(frames, share.frames);
        frames -= read;
        return frames > 0 ? Input::Left : Input::Drained;
    }

    int frames;          // left to read
    int holdBackAt = -1; // a frame of its, read when so many are left, goes to a queue over the cap
    QList<int> shares;   // the frames of the share of each read
};

// count copies of value (Qt 5's QList has no such constructor).
template <typename T> QList<T> repeated(int count, const T &value)
{
    QList<T> list;
    for (int i = 0; i < count; ++i)
        list.append(value);
    return list;
}

} // namespace

// The read pass alone, with connections that only count what they read.
class tst_ReadScheduler : public QObject
{
    Q_OBJECT

private slots:
    void sharesOfAPass_data();
    void sharesOfAPass();
    void heldBackUntilReleased();
    void forgottenIsReadNoMore();
};

void tst_ReadScheduler::sharesOfAPass_data()
{
    QTest::addColumn<QList<int>>("input");         // frames of each connection
    QTest::addColumn<QList<QList<int>>>("shares"); // the share of each read of each

    const int pass = ReadScheduler::passShare.frames;
    const int least = ReadScheduler::leastShare.frames;
    QTest::newRow("alone, it may take all of a pass")
        << QList<int>{2 * pass + 1} << QList<QList<int>>{{pass, pass, pass}};
    QTest::newRow("two share a pass, the one with more goes on alone")
        << QList<int>{pass, 10} << QList<QList<int>>{{pass / 2, pass}, {pass / 2}};
    QTest::newRow("many get the least share")
        << repeated(pass, least + 1)
        << repeated(pass, QList<int>{least, std::max(least, pass / pass)});
}

// Each pass divides its share among the connections with input in it, and reads each once.
void tst_ReadScheduler::sharesOfAPass()
{
    QFETCH(QList<int>, input);
    QFETCH(QList<QList<int>>, shares);

    ReadScheduler reads;
    QSignalSpy passes(&reads, &ReadScheduler::passEnded);
    std::vector<std::unique_ptr<FakeInput>> connections;
    for (int frames : input) {
        connections.push_back(std::make_unique<FakeInput>(frames));
        reads.ready(connections.back().get());
    }
    QVERIFY(!reads.isIdle());
    QTRY_VERIFY(reads.isIdle());
    for (size_t i = 0; i < connections.size(); ++i) {
        QCOMPARE(connections[i]->frames, 0);
        if (i < 3 || i + 1 == connections.size()) // the many of the last row are alike
            QCOMPARE(connections[i]->shares, shares.at(qsizetype(i)));
    }
    int most = 0;
    for (const QList<int> &reads : std::as_const(shares))
        most = std::max(most, int(reads.size()));
    QCOMPARE(passes.size(), most);
}

// A connection whose frame went to a queue over the cap is read again once released, and only
// then; the others go on meanwhile.
void tst_ReadScheduler::heldBackUntilReleased()
{
    ReadScheduler reads;
    FakeInput held(100);
    held.holdBackAt = 60;
    FakeInput other(3 * ReadScheduler::passShare.frames);
    reads.ready(&held);
    reads.ready(&other);
    QTRY_COMPARE(other.frames, 0);
    QCOMPARE(held.frames, 60);
    QCOMPARE(held.shares.size(), 1);
    QVERIFY(!reads.isIdle()); // it waits

    reads.release();
    QTRY_COMPARE(held.frames, 0);
    QCOMPARE(held.shares.size(), 2);
    QVERIFY(reads.isIdle());
}

void tst_ReadScheduler::forgottenIsReadNoMore()
{
    ReadScheduler reads;
    FakeInput gone(10);
    FakeInput held(10);
    held.holdBackAt = 5;
    reads.ready(&held);
    QTRY_COMPARE(held.shares.size(), 1);
    reads.ready(&gone);
    reads.forget(&gone);
    reads.forget(&held);
    QVERIFY(reads.isIdle());
    reads.release();
    QTest::qWait(50);
    QVERIFY(gone.shares.isEmpty());
    QCOMPARE(held.shares.size(), 1);
}

QTEST_GUILESS_MAIN(tst_ReadScheduler)
#include "tst_readscheduler.moc"
