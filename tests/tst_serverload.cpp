#include "acceptguard.h"
#include "commands.h"
#include "cputime.h"
#include "errorboxes.h"
#include "loadsupport.h"
#include "manyconnections.h"
#include "myclient.h"
#include "myserver.h"
#include "sendqueue.h"
#include "testsupport.h"
#include "userlist.h"
#include "windowspy.h"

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
    void userListTexts_data();
    void userListTexts();
    void longUserListTakesSeveralFrames();
    void stalledReaderIsDropped();
    void acceptWaitsForFreeDescriptors();
    void churnLeavesNothingBehind();

private:
    // A user logged in under name, its user list received and cleared.
    FramePeer *user(const QString &name);
    // Counts in peer the frames of this code until it has expected of them.
    static bool receives(FramePeer *peer, quint8 code, int expected);
    void quiet() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    std::unique_ptr<WindowSpy> _window;
    std::unique_ptr<MyServer> _server;
    std::unique_ptr<ErrorBoxes> _boxes;
    QList<FramePeer *> _peers;
};

void tst_ServerLoad::initTestCase()
{
    raiseOpenFileLimit(); // the long user list needs a few thousand descriptors
    qRegisterMetaType<QAbstractSocket::SocketError>();
}

void tst_ServerLoad::init()
{
    failOnBrokenWiring();
    _window = std::make_unique<WindowSpy>();
    _window->keepsMessages = false;
    _server = std::make_unique<MyServer>(_window.get(), nullptr);
    _boxes = std::make_unique<ErrorBoxes>(_server.get());
    QVERIFY(_server->startServer(QHostAddress::LocalHost, 0));
}

void tst_ServerLoad::cleanup()
{
    qDeleteAll(_peers);
    _peers.clear();
    _boxes.reset();
    _server.reset();
    _window.reset();
    QLoggingCategory::setFilterRules(QString());
}

FramePeer *tst_ServerLoad::user(const QString &name)
{
    return FramePeer::loggedIn(_server->serverPort(), name, _peers);
}

bool tst_ServerLoad::receives(FramePeer *peer, quint8 code, int expected)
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

void tst_ServerLoad::userListTexts_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("namesPerText");

    // One cmdUserList block holds 1 + 4 + 2 * 32765 = 65535 bytes: 32765 characters of list.
    const auto names = [](int count, int length) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list.append(QStringLiteral("%1").arg(i, length, 10, QLatin1Char('n')));
        return list;
    };
    QTest::newRow("nobody") << QStringList() << QList<int>{0};
    QTest::newRow("one") << QStringList{"alice_01"} << QList<int>{1};
    // 1560 names of 20 characters and 1559 commas: 32759 characters.
    QTest::newRow("long names, one frame") << names(1560, 20) << QList<int>{1560};
    QTest::newRow("long names, one more") << names(1561, 20) << QList<int>{1560, 1};
    QTest::newRow("exactly full") << (names(1560, 20) << "n_ab5") << QList<int>{1561};
    QTest::newRow("one character over") << (names(1560, 20) << "n_abc6") << QList<int>{1560, 1};
    // 4681 names of 6 characters take 32766 characters: the last one moves on.
    QTest::newRow("short names") << names(10000, 6) << QList<int>{4680, 4680, 640};
}

void tst_ServerLoad::userListTexts()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, namesPerText);

    const QStringList texts = ::userListTexts(names);
    QStringList joined;
    QList<int> counts;
    for (const QString &text : texts) {
        QVERIFY(Frame::build(cmdUserList, {text}).has_value()); // within the block size limit
        const QStringList parts = text.isNull() ? QStringList() : text.split(QLatin1Char(','));
        counts.append(int(parts.size()));
        joined += parts;
    }
    QCOMPARE(counts, namesPerText);
    QCOMPARE(joined, names); // whole names, in order
    if (names.isEmpty())
        QVERIFY(texts.first().isNull()); // as the wire has it for a user alone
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

    QStringList names;
    for (int i = 0; i < others; ++i) {
        const QString name = QStringLiteral("user_%1").arg(i, 15, 10, QLatin1Char('0'));
        names.append(name);
        auto *peer = new FramePeer(_server->serverPort());
        _peers.append(peer);
        peer->onFrame = [](const ReceivedFrame &) {}; // the joins of the later ones
        peer->send(cmdLogin, {name});
    }
    QTRY_COMPARE_WITH_TIMEOUT(_server->onlineUserNames().size(), others, 60000);

    FramePeer *watcher = _peers.first();
    int left = 0;
    watcher->onFrame = [&left](const ReceivedFrame &f) { left += f.code == cmdUserLeft; };
    auto *newcomer = new FramePeer(_server->serverPort());
    _peers.append(newcomer);
    newcomer->send(cmdLogin, {"the_newcomer"});
    QTRY_COMPARE_WITH_TIMEOUT(newcomer->count(cmdUserList), 2, 10000);
    QCOMPARE(newcomer->frames.size(), 2);
    QStringList received;
    for (const ReceivedFrame &f : newcomer->frames)
        received += f.first.split(QLatin1Char(','));
    QStringList registry = _server->onlineUserNames();
    QCOMPARE(registry.takeLast(), QString("the_newcomer"));
    QCOMPARE(received, registry); // every other user once, in registry order
    std::sort(received.begin(), received.end());
    QCOMPARE(received, names);
    QCOMPARE(_window->added().count("the_newcomer"), 1);

    // The stream stays in step: the newcomer's next frame is read right, and it can chat.
    newcomer->frames.clear();
    newcomer->send(cmdPublicMessage, {"hello all"});
    QTRY_COMPARE(newcomer->count(cmdPublicMessage), 1);
    QCOMPARE(newcomer->frames.first().first, QString("the_newcomer"));
    QCOMPARE(newcomer->frames.first().second, QString("hello all"));
    QCOMPARE(left, 0);
}

void tst_ServerLoad::stalledReaderIsDropped()
{
    BoxCloser boxes;
    FramePeer *alice = user("alice_01");
    FramePeer *bob = user("bob_0002");
    // A peer that logs in and then never reads, with a receive buffer as small as it gets.
    PosixPeer stalled(_server->serverPort(), 1024);
    QVERIFY(stalled.connected);
    QVERIFY(stalled.send(Frame::build(cmdLogin, {"stalled_1"}).value()));
    QTRY_COMPARE(_server->onlineUserNames().size(), 3);

    // Well over the cap plus what the kernel buffers on both sides: without the cap, most of it
    // would wait in the server's memory.
    const QString text(32700, QLatin1Char('x'));
    const int messages = int(6 * SendQueue::maxBacklog / (2 * qint64(text.size())));
    const qint64 heapBefore = heapInUse();
    qint64 heapPeak = heapBefore;
    int toAlice = 0;
    int toBob = 0;
    int sent = 0;
    const auto sendMore = [&] {
        for (; sent < messages && sent < toAlice + 4; ++sent) // a few in flight, as users type
            alice->send(cmdPublicMessage, {text});
    };
    alice->onFrame = [&](const ReceivedFrame &f) {
        heapPeak = std::max(heapPeak, heapInUse());
        if (f.code == cmdPublicMessage && f.second == text) {
            ++toAlice;
            sendMore();
        }
    };
    bob->onFrame = [&](const ReceivedFrame &f) {
        if (f.code == cmdPublicMessage && f.second == text)
            ++toBob;
        else
            bob->frames.append(f); // the leave notice
    };

    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Dropping \"stalled_1\" - it has stopped reading: "
                                            "\\d+ bytes unsent, the cap is 4194304$"));
    sendMore();
    QTRY_COMPARE_WITH_TIMEOUT(toAlice, messages, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(toBob, messages, 10000);

    QCOMPARE(_window->removed(), QStringList{"stalled_1"});
    QCOMPARE(_server->onlineUserNames(), (QStringList{"alice_01", "bob_0002"}));
    QCOMPARE(bob->frames.size(), 2);
    QCOMPARE(bob->frames.at(0).code, cmdUserJoined);
    QCOMPARE(bob->frames.at(1).code, cmdUserLeft);
    QCOMPARE(bob->frames.at(1).first, QString("stalled_1"));
    QVERIFY2(heapPeak - heapBefore < SendQueue::maxBacklog + qint64(4) * 1024 * 1024,
             qPrintable(QStringLiteral("the heap grew by %1 bytes").arg(heapPeak - heapBefore)));
    QCOMPARE(boxes.texts, QStringList()); // an aborted connection is no error to show
}

void tst_ServerLoad::acceptWaitsForFreeDescriptors()
{
    FramePeer *alice = user("alice_01");
    FramePeer *bob = user("bob_0002");
    auto first = std::make_unique<FramePeer>(_server->serverPort());
    auto second = std::make_unique<FramePeer>(_server->serverPort());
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
        QCOMPARE(_server->findChildren<MyClient *>().size(), 2);

        // A descriptor comes free elsewhere: a retry takes one waiting connection.
        QVERIFY(squeeze.release());
        QVERIFY(receives(first.get(), cmdUserList, 1));
        QTest::qWait(AcceptGuard::retryMs);
        QCOMPARE(second->count(cmdUserList), 0);

        // A user leaves: his descriptor goes to the next one waiting.
        delete _peers.takeAt(_peers.indexOf(bob));
        QVERIFY(receives(second.get(), cmdUserList, 1));
    }
    QVERIFY(receives(alice, cmdUserLeft, 1));
    QCOMPARE(_server->onlineUserNames(), (QStringList{"alice_01", "first_01", "second_2"}));
    FramePeer *carol = user("carol_03"); // and accepting goes on once the limit is back
    QCOMPARE(carol->sok.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(_server->onlineUserNames().size(), 4);
}

void tst_ServerLoad::churnLeavesNothingBehind()
{
    quiet();
    const quint16 port = _server->serverPort();
    const QByteArray login = Frame::build(cmdLogin, {"churning"}).value();
    const QByteArray message = Frame::build(cmdPublicMessage, {QString(500, 'm')}).value();
    // One round: many connections at once, of five kinds, and then all of them gone.
    const auto round = [&](int size) {
        QList<PosixPeer *> raw;
        QList<FramePeer *> users;
        for (int i = 0; i < size; ++i) {
            const QString name = QStringLiteral("churn_%1").arg(i);
            switch (i % 5) {
            case 0: // connects and goes
                raw.append(new PosixPeer(port));
                break;
            case 1: // logs in, chats and goes
            case 2: // logs in and is cut in the middle of a frame
                users.append(new FramePeer(port));
                users.last()->send(cmdLogin, {name});
                if (i % 5 == 1)
                    users.last()->send(cmdPublicMessage, {"bye"});
                else
                    users.last()->sok.write(message.left(message.size() / 2));
                break;
            case 3: // cut in the middle of its login
                raw.append(new PosixPeer(port));
                raw.last()->send(login.left(7));
                break;
            default: // cut in the middle of a header, and reset
                raw.append(new PosixPeer(port));
                raw.last()->send(login.left(1));
                break;
            }
        }
        const int expected = int(users.size());
        QTRY_COMPARE_WITH_TIMEOUT(_server->findChildren<MyClient *>().size(), size, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_server->onlineUserNames().size(), expected, 10000);
        for (int i = 0; i < raw.size(); ++i) {
            if (i % 2)
                raw.at(i)->reset();
        }
        qDeleteAll(raw);
        for (FramePeer *u : users)
            u->sok.abort();
        qDeleteAll(users);
        QTRY_COMPARE_WITH_TIMEOUT(_server->findChildren<MyClient *>().size(), 0, 10000);
        QCOMPARE(_window->added().size(), expected);
        QCOMPARE(_window->removed().size(), expected);
        _window->events.clear(); // so that the test itself holds no more memory than before
    };

    round(200); // the first round allocates what stays for the process's life
    const int descriptors = openDescriptors();
    const qint64 heap = heapInUse();
    for (int r = 0; r < 10 && !QTest::currentTestFailed(); ++r)
        round(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(_server->onlineUserNames().isEmpty());
    QCOMPARE(openDescriptors(), descriptors);
    // 2000 connections came and went; a leak of a few hundred bytes each would show.
    QVERIFY2(heapInUse() - heap < qint64(256) * 1024,
             qPrintable(QStringLiteral("the heap grew by %1 bytes").arg(heapInUse() - heap)));
    FramePeer *after = user("after_01"); // the server still works
    QCOMPARE(after->sok.state(), QAbstractSocket::ConnectedState);
}

QTEST_MAIN(tst_ServerLoad)
#include "tst_serverload.moc"
