#include "acceptguard.h"
#include "burst.h"
#include "chatload.h"
#include "commands.h"
#include "cputime.h"
#include "eventlooppeer.h"
#include "frame.h"
#include "heapinuse.h"
#include "loadsupport.h"
#include "loginstorm.h"
#include "manyconnections.h"
#include "myclient.h"
#include "myserver.h"
#include "sendqueue.h"
#include "serverfixture.h"
#include "testsupport.h"
#include "threadpeer.h"

#include <QLoggingCategory>
#include <QSignalSpy>

#include <memory>

// The server under peers that stall, pile up, churn and outgrow a frame.
class tst_ServerLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void raisesOpenFileLimit();
    void longUserListTakesSeveralFrames();
    void lastJoinsGoOutWithNoMoreInput();
    void stalledReaderIsDropped_data();
    void stalledReaderIsDropped();
    void loginStormAndChat();
    void acceptWaitsForFreeDescriptors();
    void churnLeavesNothingBehind();

private:
    // A user logged in under name, its user list received and cleared.
    EventLoopPeer *user(const QString &name);
    // Counts in peer the frames of this code until it has expected of them.
    static bool receives(EventLoopPeer *peer, quint8 code, int expected);
    void quiet() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    ServerFixture _fixture;
};

void tst_ServerLoad::initTestCase()
{
    raiseOpenFileLimit(); // the long user list needs a few thousand descriptors
    qRegisterMetaType<QAbstractSocket::SocketError>();
}

void tst_ServerLoad::init()
{
    failOnBrokenWiring();
    ServerFixture::Options options;
    options.keepsMessages = false;
    QVERIFY(_fixture.start(options));
}

void tst_ServerLoad::cleanup()
{
    _fixture.stop();
    QLoggingCategory::setFilterRules(QString());
}

EventLoopPeer *tst_ServerLoad::user(const QString &name)
{
    return _fixture.user(name);
}

bool tst_ServerLoad::receives(EventLoopPeer *peer, quint8 code, int expected)
{
    return QTest::qWaitFor([&] { return peer->count(code) >= expected; }, 10000) &&
           peer->count(code) == expected;
}

void tst_ServerLoad::raisesOpenFileLimit()
{
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 64)
        QSKIP("the hard limit on descriptors is too low to lower the soft one");
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const qint64 now = raiseOpenFileLimit();
    rlimit after{};
    getrlimit(RLIMIT_NOFILE, &after);
    setrlimit(RLIMIT_NOFILE, &saved);
    QCOMPARE(after.rlim_cur, saved.rlim_max);
    QCOMPARE(now, qint64(saved.rlim_max));
}

void tst_ServerLoad::longUserListTakesSeveralFrames()
{
    // 1561 others with names of 20 characters need 32780 characters: one frame too many.
    const int others = 1561;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2 * rlim_t(others) + 100)
        QSKIP("too few descriptors for this many users");
    quiet();

    LoginStorm storm(QHostAddress::LocalHost, _fixture.server->serverPort(),
                     {others, 0, others, QStringLiteral("user_"), 15, QHostAddress()});
    QStringList names;
    for (int i = 0; i < others; ++i)
        names.append(storm.name(i));
    storm.start();
    QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->onlineUserNames().size(), others, 60000);

    auto *newcomer = new EventLoopPeer(_fixture.server->serverPort());
    _fixture.peers.append(newcomer);
    newcomer->send(cmdLogin, {"the_newcomer"});
    QTRY_COMPARE_WITH_TIMEOUT(newcomer->count(cmdUserList), 2, 10000);
    QCOMPARE(newcomer->frames.size(), 2);
    QStringList received;
    for (const ReceivedFrame &f : newcomer->frames)
        received += f.first.split(QLatin1Char(','));
    QStringList registry = _fixture.server->onlineUserNames();
    QCOMPARE(registry.takeLast(), QString("the_newcomer"));
    QCOMPARE(received, registry); // every other user once, in registry order
    std::sort(received.begin(), received.end());
    QCOMPARE(received, names);
    QCOMPARE(_fixture.window->added().count("the_newcomer"), 1);

    // The stream stays in step: the newcomer's next frame is read right, and it can chat.
    newcomer->frames.clear();
    newcomer->send(cmdPublicMessage, {"hello all"});
    QTRY_COMPARE(newcomer->count(cmdPublicMessage), 1);
    QCOMPARE(newcomer->frames.first().first, QString("the_newcomer"));
    QCOMPARE(newcomer->frames.first().second, QString("hello all"));
    QCOMPARE(storm.leaves(), 0);
}

void tst_ServerLoad::lastJoinsGoOutWithNoMoreInput()
{
    // A pass that writes to a thousand users takes milliseconds, and the next pass to them waits
    // as long, gathering their frames: the joins of the last logins, with no input after them,
    // must still reach every user. The users live in threads of their own, so that the server's
    // passes follow one another as fast as they do in a server of its own.
    const int users = 1000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2 * rlim_t(users) + 100)
        QSKIP("too few descriptors for this many users");
    quiet();

    LoginStorm storm(QHostAddress::LocalHost, _fixture.server->serverPort(),
                     {users, 4, 8, QStringLiteral("user_"), 6, QHostAddress()});
    storm.start();
    QVERIFY(storm.wait(60000));
    QCOMPARE(storm.knowEveryone(), users);
    QCOMPARE(storm.leaves(), 0);
}

void tst_ServerLoad::stalledReaderIsDropped_data()
{
    QTest::addColumn<int>("textSize");
    QTest::addColumn<int>("messages"); // of a round
    QTest::addColumn<int>("stallerBuffer");

    QTest::newRow("four messages of 32700 characters a round") << 32700 << 4 << 1024;
    QTest::newRow("5000 messages of one character a round") << 1 << 5000 << 4096;
}

// A user who logs in and then never reads, with a receive buffer as small as it gets, while the
// sender sends round after round to him, to himself and to a reader.
void tst_ServerLoad::stalledReaderIsDropped()
{
    QFETCH(int, textSize);
    QFETCH(int, messages);
    QFETCH(int, stallerBuffer);

    BoxCloser boxes;
    // Well over the cap plus what the kernel buffers on both sides: without the cap, most of it
    // would wait in the server's memory.
    const qint64 roundBytes = qint64(messages) * Burst::relayed(0, textSize).size();
    const int rounds = int(6 * SendQueue::maxBacklog / roundBytes) + 1;
    auto stall = std::make_unique<Burst>(_fixture.server->serverPort(),
                                         Burst::Size{1, messages, textSize, stallerBuffer, rounds});
    QVERIFY(stall->logIn(10000));
    QTRY_COMPARE(_fixture.server->onlineUserNames().size(), 3);

    const qint64 heapBefore = heapInUse();
    qint64 heapPeak = heapBefore;
    QTimer sampler; // at every pass of the server's event loop
    connect(&sampler, &QTimer::timeout, this, [&] { heapPeak = std::max(heapPeak, heapInUse()); });
    sampler.start(0);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Dropping \"staller_1\" - it has stopped reading: "
                                            "\\d+ bytes unsent, the cap is 4194304$"));
    QVERIFY(stall->run(60000));
    sampler.stop();

    QVERIFY(stall->stallerDropped());
    QVERIFY(stall->stallerToldNs() != 0); // the others were told
    QVERIFY(stall->roundsSent() < rounds);
    for (int i = 0; i < stall->recipients(); ++i) {
        QCOMPARE(stall->frames(i), stall->expected());
        QCOMPARE(stall->firstOutOfOrder(i), qint64(-1));
        QVERIFY(!stall->lost(i));
    }
    QCOMPARE(_fixture.window->removed(), QStringList{"staller_1"});
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"sender_1", "reader001"}));
    QCOMPARE(stall->events(1), (QStringList{"+staller_1", "-staller_1"}));
    QVERIFY2(heapPeak - heapBefore < SendQueue::maxBacklog + qint64(4) * 1024 * 1024,
             qPrintable(QStringLiteral("the heap grew by %1 bytes").arg(heapPeak - heapBefore)));
    QCOMPARE(boxes.texts, QStringList()); // an aborted connection is no error to show

    stall.reset();
    QCOMPARE(_fixture.window->added().size(), 3);
    QTRY_COMPARE(_fixture.window->removed().size(), 3); // the users are gone again
}

// A storm of logins from three threads, then a chat, public and private, at a small size: every
// user is told of every other one, and each message reaches exactly whom it should.
void tst_ServerLoad::loginStormAndChat()
{
    quiet();
    {
        LoginStorm storm(QHostAddress::LocalHost, _fixture.server->serverPort(),
                         {40, 3, 256, QStringLiteral("load_"), 6, QHostAddress()});
        storm.start();
        QVERIFY(storm.wait(60000));
        QCOMPARE(storm.loggedIn(), 40);
        QCOMPARE(storm.knowEveryone(), 40);

        ChatLoad chat(storm, {3, 30, 3, 16, 32});
        // Each sender: 20 public messages to all 40 users and 10 private ones, each to one user
        // and copied back to the sender.
        QCOMPARE(chat.expected(), qint64(2460));
        chat.start();
        QVERIFY(chat.wait(60000));
        QCOMPARE(chat.sent(), qint64(90));
        QCOMPARE(chat.delivered(), qint64(2460));
        QCOMPARE(storm.lost(), 0);
        QCOMPARE(storm.refused(), 0);
        QCOMPARE(storm.leaves(), 0);
    }
    QCOMPARE(_fixture.window->added().size(), 40);
    QTRY_COMPARE(_fixture.window->removed().size(), 40); // the storm's users are gone again
    QVERIFY(_fixture.server->onlineUserNames().isEmpty());
}

void tst_ServerLoad::acceptWaitsForFreeDescriptors()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    auto first = std::make_unique<EventLoopPeer>(_fixture.server->serverPort());
    auto second = std::make_unique<EventLoopPeer>(_fixture.server->serverPort());
    QVERIFY(first->sok.waitForConnected(5000)); // in the listen queue, not yet accepted
    QVERIFY(second->sok.waitForConnected(5000));
    first->send(cmdLogin, {"first_01"});
    second->send(cmdLogin, {"second_2"});

    {
        DescriptorSqueeze squeeze;
        QTest::ignoreMessage(QtDebugMsg, "Accepting paused: no descriptor is free - it resumes "
                                         "when a connection ends, or in 500 ms");
        // The users online are served as before.
        alice->send(cmdPublicMessage, {"still here"});
        QVERIFY(receives(bob, cmdPublicMessage, 1));

        // Accepting waits instead of failing again at every turn of the event loop.
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(3 * AcceptGuard::retryMs);
        const auto cpu = qint64(1000 * (processCpuSeconds() - cpuBefore));
        QVERIFY2(cpu < wall.elapsed() / 4,
                 qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpu).arg(wall.elapsed())));
        QCOMPARE(_fixture.server->findChildren<MyClient *>().size(), 2);

        // Descriptors come free elsewhere: the reserve stays free for the rest of the program,
        // and a retry takes one waiting connection for the one beyond it.
        QVERIFY(squeeze.release(AcceptGuard::reserve()));
        QTest::qWait(2 * AcceptGuard::retryMs);
        QCOMPARE(first->count(cmdUserList), 0);
        QVERIFY(squeeze.release(1));
        QVERIFY(receives(first.get(), cmdUserList, 1));
        QTest::qWait(AcceptGuard::retryMs);
        QCOMPARE(second->count(cmdUserList), 0);

        // A user leaves: his descriptor goes to the next one waiting.
        delete _fixture.peers.takeAt(_fixture.peers.indexOf(bob));
        QVERIFY(receives(second.get(), cmdUserList, 1));
    }
    QVERIFY(receives(alice, cmdUserLeft, 1));
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"alice_01", "first_01", "second_2"}));
    EventLoopPeer *carol = user("carol_03"); // and accepting goes on once the limit is back
    QCOMPARE(carol->sok.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(_fixture.server->onlineUserNames().size(), 4);
}

void tst_ServerLoad::churnLeavesNothingBehind()
{
    quiet();
    const quint16 port = _fixture.server->serverPort();
    const QByteArray login = Frame::build(cmdLogin, {"churning"}).value();
    const QByteArray message = Frame::build(cmdPublicMessage, {QString(500, 'm')}).value();
    // One round: many connections at once, of five kinds, and then all of them gone.
    const auto round = [&](int size) {
        QList<ThreadPeer *> raw;
        QList<EventLoopPeer *> users;
        for (int i = 0; i < size; ++i) {
            const QString name = QStringLiteral("churn_%1").arg(i);
            switch (i % 5) {
            case 0: // connects and goes
                raw.append(new ThreadPeer(port));
                break;
            case 1: // logs in, chats and goes
            case 2: // logs in and is cut in the middle of a frame
                users.append(new EventLoopPeer(port));
                users.last()->send(cmdLogin, {name});
                if (i % 5 == 1)
                    users.last()->send(cmdPublicMessage, {"bye"});
                else
                    users.last()->sok.write(message.left(message.size() / 2));
                break;
            case 3: // cut in the middle of its login
                raw.append(new ThreadPeer(port));
                raw.last()->send(login.left(7));
                break;
            default: // cut in the middle of a header, and reset
                raw.append(new ThreadPeer(port));
                raw.last()->send(login.left(1));
                break;
            }
        }
        const int expected = int(users.size());
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->findChildren<MyClient *>().size(), size, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->onlineUserNames().size(), expected, 10000);
        for (int i = 0; i < raw.size(); ++i) {
            if (i % 2)
                raw.at(i)->reset();
        }
        qDeleteAll(raw);
        for (EventLoopPeer *u : users)
            u->sok.abort();
        qDeleteAll(users);
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.server->findChildren<MyClient *>().size(), 0, 10000);
        QCOMPARE(_fixture.window->added().size(), expected);
        QCOMPARE(_fixture.window->removed().size(), expected);
        _fixture.window->events.clear(); // so that the test itself holds no more memory than before
    };

    round(200); // the first round allocates what stays for the process's life
    const int descriptors = openDescriptors();
    const qint64 heap = heapInUse();
    for (int r = 0; r < 10 && !QTest::currentTestFailed(); ++r)
        round(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(_fixture.server->onlineUserNames().isEmpty());
    QCOMPARE(openDescriptors(), descriptors);
    // 2000 connections came and went; a leak of a few hundred bytes each would show.
    QVERIFY2(heapInUse() - heap < qint64(256) * 1024,
             qPrintable(QStringLiteral("the heap grew by %1 bytes").arg(heapInUse() - heap)));
    EventLoopPeer *after = user("after_01"); // the server still works
    QCOMPARE(after->sok.state(), QAbstractSocket::ConnectedState);
}

QTEST_MAIN(tst_ServerLoad)
#include "tst_serverload.moc"
