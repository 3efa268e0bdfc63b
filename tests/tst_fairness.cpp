#include "burst.h"
#include "fanin.h"
#include "flood.h"
#include "manyconnections.h"
#include "myserver.h"
#include "rununtil.h"
#include "serverfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Counts the server's "_blockSize now" trace lines, one per frame it has read, and keeps the
// rest of the debug output out of the test's log. The peers are ThreadPeers, which write none.
std::atomic<int> framesRead{0};
QtMessageHandler previousHandler = nullptr;

void countFramesRead(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
    else if (message.startsWith(QLatin1String("_blockSize now")))
        ++framesRead;
}

} // namespace

Q_DECLARE_METATYPE(FloodKind)

// One connection's flood, burst or stall does not cut off or hold up the others.
class tst_Fairness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void burstReachesEveryReader_data();
    void burstReachesEveryReader();
    void honestPairGoesOnDuringFlood_data();
    void honestPairGoesOnDuringFlood();
    void readersOfAFanInStay_data();
    void readersOfAFanInStay();

private:
    ServerFixture _fixture;
};

void tst_Fairness::initTestCase()
{
    raiseOpenFileLimit(); // a few hundred readers
    previousHandler = qInstallMessageHandler(countFramesRead);
}

void tst_Fairness::init()
{
    framesRead = 0;
    ServerFixture::Options options;
    options.keepsMessages = false;
    options.boxes = false;
    QVERIFY(_fixture.start(options));
}

void tst_Fairness::cleanup()
{
    _fixture.stop();
}

void tst_Fairness::burstReachesEveryReader_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("textSize");

    // 150,000 one-character messages: 1.35 MB in, 4.35 MB out to every recipient.
    QTest::newRow("2 readers") << 2 << 150000 << 1;
    QTest::newRow("200 readers") << 200 << 150000 << 1;
    // Three characters carry each message's whole sequence number.
    QTest::newRow("3 readers, numbered messages") << 3 << 3000 << 3;
}

// One write of many messages: each recipient who reads, the sender among them, gets all of it, in
// order, and nobody is dropped as a slow reader.
void tst_Fairness::burstReachesEveryReader()
{
    QFETCH(int, readers);
    QFETCH(int, messages);
    QFETCH(int, textSize);
    const QByteArray round = Burst::roundBytes(0, messages, textSize);
    QCOMPARE(round.size(), qsizetype(messages) * (7 + 2 * textSize));

    {
        Burst burst(_fixture.server->serverPort(), {readers, messages, textSize, 0, 1});
        QVERIFY(burst.logIn(20000));
        QTRY_COMPARE(_fixture.server->onlineUserNames().size(), readers + 1);
        QVERIFY(burst.run(240000));
        QVERIFY(burst.sent());
        const qint64 relayedSize = Burst::relayed(0, textSize).size();
        for (int i = 0; i < burst.recipients(); ++i) {
            QVERIFY2(!burst.lost(i), qPrintable(burst.name(i)));
            QCOMPARE(burst.firstOutOfOrder(i), qint64(-1));
            QCOMPARE(burst.frames(i), qint64(messages));
            QCOMPARE(burst.bytes(i), messages * relayedSize);
        }
        QCOMPARE(_fixture.server->onlineUserNames().size(), readers + 1);
        QCOMPARE(_fixture.window->added().size(), readers + 1);
    }
    QTRY_COMPARE(_fixture.window->removed().size(), readers + 1); // the users are gone again
}

void tst_Fairness::honestPairGoesOnDuringFlood_data()
{
    QTest::addColumn<FloodKind>("kind");
    QTest::addColumn<int>("frames");

    QTest::newRow("empty blocks") << FloodKind::EmptyBlocks << 200000;
    QTest::newRow("unassigned codes") << FloodKind::UnassignedCodes << 200000;
    QTest::newRow("refused logins from a connection not logged in")
        << FloodKind::RefusedLogins << 100000;
    QTest::newRow("messages of the largest size") << FloodKind::BigMessages << 60;
}

// While one connection floods, a message from one honest user to another gets through between
// the flood's frames: it arrives while most of the flood is still unread.
void tst_Fairness::honestPairGoesOnDuringFlood()
{
    QFETCH(FloodKind, kind);
    QFETCH(int, frames);

    const int users = kind == FloodKind::BigMessages ? 3 : 2;
    {
        FloodBesideAPair pair(_fixture.server->serverPort(), kind);
        std::atomic<int> before{0};
        std::atomic<int> readWhenItArrived{-1};
        pair.onArrival = [&](int message) {
            if (message == 0)
                readWhenItArrived = framesRead - before;
        };
        QVERIFY(pair.logIn(10000));
        QTRY_COMPARE(_fixture.server->onlineUserNames().size(), users);
        before = framesRead.load();

        pair.flooder.flood(frames);
        // Once the server has begun on the flood, A sends.
        QVERIFY(runUntil([&] { return framesRead > before; }, 10000));
        pair.ask();
        QVERIFY(runUntil([&] { return readWhenItArrived >= 0; }, 30000));
        QVERIFY2(readWhenItArrived < frames / 2,
                 qPrintable(QStringLiteral("it arrived after %1 of the flood's %2 frames")
                                .arg(readWhenItArrived)
                                .arg(frames)));

        // The flood is read to its end, and nobody is cut off.
        runUntil([&] { return framesRead - before == frames + 1; }, 60000);
        QCOMPARE(framesRead - before, frames + 1);
        QVERIFY(pair.flooder.peer().writingDone());
        QVERIFY(pair.flooder.peer().written() > 0);
        QCOMPARE(_fixture.server->onlineUserNames().size(), users);
        pair.ask();
        QVERIFY(runUntil([&] { return pair.received() == 2; }, 10000));
        QCOMPARE(pair.sent(), 2);
        QCOMPARE(pair.arrivals(), (QList<int>{0, 1})); // each once, in order
        QVERIFY(!pair.pairLost());
        QVERIFY(!pair.flooder.peer().ended());
        QCOMPARE(_fixture.window->added().size(), users);
    }
    QTRY_COMPARE(_fixture.window->removed().size(), users); // the users are gone again
}

void tst_Fairness::readersOfAFanInStay_data()
{
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("messages"); // from each sender, to every reader
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("paceBytes"); // what a reader takes at a time, every 2 ms; 0: all
    // Each private message of 32,000 characters is a frame of 64,060 bytes.
    QTest::newRow("200 senders at once, 3 readers") << 200 << 1 << 3 << 0;
    QTest::newRow("2 senders, a reader at 1.9 MB/s") << 2 << 72 << 1 << 4096;
}

// Many senders' frames completed in one pass take a reader's queue far past the cap at once, and
// a reader who takes little at a time has one past it for seconds: both read, and get it all.
void tst_Fairness::readersOfAFanInStay()
{
    QFETCH(int, senders);
    QFETCH(int, messages);
    QFETCH(int, readers);
    QFETCH(int, paceBytes);

    FanIn fanIn(_fixture.server->serverPort(),
                {senders, messages, readers, {paceBytes, paceBytes > 0 ? 2 : 0}, 32000});
    QVERIFY(fanIn.logIn(20000));
    QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->onlineUserNames().size(), readers + senders, 20000);

    fanIn.run(60000);
    QVERIFY(fanIn.sent());
    QCOMPARE(fanIn.readersLost(), 0);
    QCOMPARE(fanIn.wrong(), 0);
    QVERIFY(fanIn.complete());
    QCOMPARE(fanIn.sendersLost(), 0);
    QCOMPARE(_fixture.server->onlineUserNames().size(), readers + senders);
}

QTEST_MAIN(tst_Fairness)
#include "tst_fairness.moc"
