#include "heapinuse.h"
#include "sendqueue.h"

#include <QtTest>

// The send queue alone, without a socket: what a socket is handed, what stays after it took less,
// and what a peer that has fallen behind costs.
class tst_SendQueue : public QObject
{
    Q_OBJECT

private slots:
    void handsOnFramesInOrder_data();
    void handsOnFramesInOrder();
    void oneFrameIsNotCopied();
    void behindCostsAboutItsBytes();
    void emptiedGivesRoomBack();
};

static QByteArray numbered(int i, int size)
{
    return QByteArray::number(i).leftJustified(size, '.');
}

void tst_SendQueue::handsOnFramesInOrder_data()
{
    QTest::addColumn<QList<int>>("frames"); // their sizes
    QTest::addColumn<qint64>("chunk");      // the most a write is offered
    QTest::addColumn<int>("takes");         // what the socket takes of each write, at most

    QTest::newRow("small frames, taken whole") << QList<int>{10, 20, 30} << qint64(64) << 1000;
    QTest::newRow("small frames, taken bytewise") << QList<int>{10, 20, 30} << qint64(64) << 1;
    QTest::newRow("a frame larger than a chunk") << QList<int>{100, 3, 7} << qint64(64) << 50;
    QTest::newRow("taken in odd pieces") << QList<int>{64, 64, 1, 200, 9} << qint64(96) << 37;
    QTest::newRow("many frames") << QVector<int>(500, 29).toList() << qint64(65536) << 4000;
}

// Whatever the socket takes of each chunk, the bytes come out once each, in order, and a chunk
// never exceeds what a write is offered.
void tst_SendQueue::handsOnFramesInOrder()
{
    QFETCH(QList<int>, frames);
    QFETCH(qint64, chunk);
    QFETCH(int, takes);

    SendQueue queue;
    QByteArray expected;
    for (int i = 0; i < frames.size(); ++i) {
        queue.append(numbered(i, frames.at(i)));
        expected += numbered(i, frames.at(i));
    }
    QCOMPARE(queue.bytes(), expected.size());

    QByteArray written;
    QByteArray scratch;
    while (!queue.isEmpty()) {
        const QByteArray next = queue.next(chunk, scratch);
        QVERIFY(!next.isEmpty());
        QVERIFY(next.size() <= chunk);
        const qint64 taken = qMin<qint64>(next.size(), takes);
        written += next.left(taken);
        queue.taken(taken, next.size());
        QCOMPARE(queue.bytes(), expected.size() - written.size());
    }
    QCOMPARE(written, expected);
}

// A frame goes to the socket as the bytes that all its recipients share.
void tst_SendQueue::oneFrameIsNotCopied()
{
    const QByteArray frame = numbered(1, 5000);
    SendQueue queue;
    queue.append(frame);
    QByteArray scratch;
    QCOMPARE(queue.next(65536, scratch).constData(), frame.constData());
    queue.taken(1000, 5000);
    QCOMPARE(queue.next(65536, scratch).constData(), frame.constData() + 1000);
}

// Small frames for a peer whose system took less than it was offered are put together: such a
// peer holds about the bytes of its backlog, not a queue entry for each frame.
void tst_SendQueue::behindCostsAboutItsBytes()
{
    const QByteArray frame = numbered(7, 29);
    SendQueue queue;
    queue.append(frame);
    QByteArray scratch;
    queue.taken(0, queue.next(65536, scratch).size()); // the system took nothing

    const int frames = 100000;
    const qint64 before = heapInUse();
    for (int i = 0; i < frames; ++i)
        queue.append(frame);
    const qint64 grown = heapInUse() - before;
    QVERIFY2(grown < 2 * qint64(frames) * frame.size(), qPrintable(QString::number(grown)));
    QCOMPARE(queue.bytes(), qint64(frames + 1) * frame.size());

    QByteArray written;
    while (!queue.isEmpty()) {
        const QByteArray next = queue.next(65536, scratch);
        written += next;
        queue.taken(next.size(), next.size());
    }
    QCOMPARE(written, frame.repeated(frames + 1));
}

void tst_SendQueue::emptiedGivesRoomBack()
{
    QByteArray scratch;
    scratch.reserve(65536);
    const qint64 before = heapInUse();
    {
        SendQueue queue;
        for (int i = 0; i < 10000; ++i)
            queue.append(numbered(i, 100)); // each frame its own: as many entries
        while (!queue.isEmpty()) {
            const qint64 size = queue.next(65536, scratch).size();
            queue.taken(size, size);
        }
        QVERIFY2(heapInUse() - before < 4096, qPrintable(QString::number(heapInUse() - before)));
    }
}

QTEST_GUILESS_MAIN(tst_SendQueue)
#include "tst_sendqueue.moc"
