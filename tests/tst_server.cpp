/*
 * Runs the chat server against peers on real loopback sockets and checks both of its outlets: the
 * frames that reach each peer, byte for byte, and the events its window hears. Every test gets a
 * freshly started fixture, from which user() draws peers that are logged in or merely connected. A
 * test takes the frames it expects from a peer, then calls sync() and compares the rest with
 * nothing, which is how it proves that a frame was not sent. A connection without a login gets no
 * broadcasts, so it is probed with a login that must be refused: the refusal has to be the first
 * thing it receives.
 */
#include "commands.h"
#include "directsocket.h"
#include "eventlooppeer.h"
#include "myclient.h"
#include "myserver.h"
#include "opendescriptors.h"
#include "serverfixture.h"
#include "testsupport.h"
#include "wirebytes.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

class tst_Server : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and every row of its table, so
    // events, registry and peers start empty each time.
    void init();
    void cleanup();

    void loginByNameRule_data();
    void loginByNameRule();
    void refusedRefusedAccepted();
    void usersListsAndJoins();
    void publicMessage();
    void privateRouting_data();
    void privateRouting();
    void commandsBeforeLogin();
    void loggedInPeerLeaves();
    void peerLeavesWithoutLogin();
    void stoppedListenerKeepsUsers();
    void connectionPastTheLimit();
    void secondLogin();
    void serverMessages_data();
    void serverMessages();
    void tooLongDeliveryIsDropped();
    void errorBoxes_data();
    void errorBoxes();
    void connectionEndsWhileItsErrorBoxIsOpen();
    void debugLines();

private:
    // A peer that is logged in under name, its user list already taken; with no name, connected.
    EventLoopPeer *user(const QString &name);
    // Waits until every frame sent so far has reached these logged-in peers.
    void sync(const QList<EventLoopPeer *> &peers);

    ServerFixture _fixture;
};

void tst_Server::init()
{
    failOnBrokenWiring();
    QVERIFY(_fixture.start());
}

void tst_Server::cleanup()
{
    _fixture.stop();
}

EventLoopPeer *tst_Server::user(const QString &name)
{
    return _fixture.user(name);
}

// The marker goes to every logged-in peer behind all that was sent to it before, and TCP keeps the
// order, so once it is a peer's last frame the earlier ones are there too. It covers only what the
// server has already sent: a test whose peer has just sent a command must first take an answer to
// it. A peer that is not logged in gets no marker and must not be passed.
void tst_Server::sync(const QList<EventLoopPeer *> &peers)
{
    // The number makes each marker unique, so that one from an earlier round cannot end the wait.
    static int round = 0;
    const QString marker = QStringLiteral("sync %1").arg(++round);
    _fixture.server->onMessageFromGui(marker, {});
    const QByteArray markerFrame = frame(cmdPublicServerMessage, {marker});
    for (EventLoopPeer *peer : peers)
        QTRY_VERIFY(!peer->frames.isEmpty() && peer->frames.last().wire() == markerFrame);
    // With the markers gone, the callers can compare what is left with exactly the frames they
    // expect.
    for (EventLoopPeer *peer : peers)
        peer->frames.removeLast();
}

// The rule itself is the protocol's (tst_protocol); here the server answers by it.
void tst_Server::loginByNameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("admitted") << "abcde" << true;
    QTest::newRow("refused") << "abcd" << false;
}

void tst_Server::loginByNameRule()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    EventLoopPeer *peer = user({});
    peer->send(frame(cmdLogin, {name}));
    // The first user to log in gets a null user list, block size 5; a refused name gets the bare
    // code c9, which is 201.
    QVERIFY(peer->take(valid ? hex("0005 02 ffffffff") : hex("0001 c9")));
    // A refused name does not reach the window.
    QCOMPARE(_fixture.window->events, valid ? QStringList{"add " + name} : QStringList{});
}

// A refusal leaves the connection open and without a name, so the same peer may try again, here
// first with a name against the rule, then with one in use.
void tst_Server::refusedRefusedAccepted()
{
    user("alice_01");
    EventLoopPeer *peer = user({});
    peer->send(frame(cmdLogin, {"bad"}));
    QVERIFY(peer->take(hex("0001 c9")));
    peer->send(frame(cmdLogin, {"alice_01"}));
    QVERIFY(peer->take(hex("0001 ca")));
    peer->send(frame(cmdLogin, {"Alice_01"})); // names differ in case: both may be online
    QVERIFY(peer->take(frame(cmdUserList, {"alice_01"})));
    QCOMPARE(_fixture.window->events, (QStringList{"add alice_01", "add Alice_01"}));
}

void tst_Server::usersListsAndJoins()
{
    EventLoopPeer *a = user({});
    a->send(frame(cmdLogin, {"Bob_1"}));
    QVERIFY(a->take(hex("0005 02 ffffffff")));

    // Connected between two logins but never admitted: it must appear in no list and receive no
    // joins.
    EventLoopPeer *unlogged = user({});
    EventLoopPeer *b = user({});
    b->send(frame(cmdLogin, {"carol_03"}));
    // The newcomer's list holds those who were there before it, not itself, while the others hear
    // of it by a join.
    QVERIFY(b->take(frame(cmdUserList, {"Bob_1"})));
    QVERIFY(a->take(frame(cmdUserJoined, {"carol_03"})));

    EventLoopPeer *c = user({});
    c->send(frame(cmdLogin, {"alice_01"}));
    QVERIFY(c->take(frame(cmdUserList, {"Bob_1,carol_03"}))); // registry order, not sorted
    QVERIFY(a->take(frame(cmdUserJoined, {"alice_01"})));
    QVERIFY(b->take(frame(cmdUserJoined, {"alice_01"})));

    sync({a, b, c});
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"Bob_1", "carol_03", "alice_01"}));
    // The expected lists and joins are already taken, so anything left would be a duplicate or a
    // user's own join.
    for (EventLoopPeer *p : {a, b, c})
        QCOMPARE(p->bytes(), QByteArray());
    // One character is too short for a name, so this brings a certain answer without changing who
    // is online. Later tests use the same probe.
    unlogged->send(frame(cmdLogin, {"x"}));
    QVERIFY(unlogged->take(hex("0001 c9"))); // and nothing before it
}

void tst_Server::publicMessage()
{
    EventLoopPeer *a = user("alice_01");
    EventLoopPeer *b = user("bob_0002");
    EventLoopPeer *unlogged = user({});
    // The join is taken first so that it does not stand before the messages compared below.
    QVERIFY(a->take(frame(cmdUserJoined, {"bob_0002"})));

    a->send(frame(cmdPublicMessage, {"Hi\nthere"}));
    // The sender gets its own message back in the same form as everybody else, with its name put
    // in front of the text.
    QVERIFY(a->take(frame(cmdPublicMessage, {"alice_01", "Hi\nthere"})));
    QVERIFY(b->take(frame(cmdPublicMessage, {"alice_01", "Hi\nthere"})));
    // An empty text is a message like any other and is relayed, not dropped. In the window's event
    // it leaves two spaces in a row.
    b->send(frame(cmdPublicMessage, {""}));
    QVERIFY(a->take(frame(cmdPublicMessage, {"bob_0002", ""})));
    QVERIFY(b->take(frame(cmdPublicMessage, {"bob_0002", ""})));

    unlogged->send(frame(cmdLogin, {"x"}));
    QVERIFY(unlogged->take(hex("0001 c9")));
    QCOMPARE(_fixture.window->events,
             (QStringList{"add alice_01", "add bob_0002", "message Hi\nthere from alice_01 to []",
                          "message  from bob_0002 to []"}));
}

void tst_Server::privateRouting_data()
{
    QTest::addColumn<QString>("receivers");
    QTest::addColumn<QString>("copy"); // first field of the sender's copy; "-" for no copy
    QTest::addColumn<bool>("toBob");
    QTest::addColumn<bool>("toCarol");
    QTest::addColumn<QStringList>("users"); // as the window hears them

    QTest::newRow("one user") << "bob_0002"
                              << "bob_0002" << true << false << QStringList{"bob_0002"};
    QTest::newRow("two users") << "carol_03,bob_0002"
                               << "carol_03,bob_0002" << true << true
                               << QStringList{"carol_03", "bob_0002"};
    // A sender who names herself gets the relayed form, with her own name in the first field, in
    // place of the copy that lists the receivers. It is one frame, not two.
    QTest::newRow("sender among receivers")
        << "alice_01,bob_0002"
        << "-" << true << false << QStringList{"alice_01", "bob_0002"};
    // Null and empty receivers are alike from here on: the sender's copy has a null first field,
    // and the window hears one empty name, the single part that splitting an empty string gives.
    QTest::newRow("null receivers") << QString() << QString() << false << false << QStringList{""};
    QTest::newRow("empty receivers") << "" << QString() << false << false << QStringList{""};
    QTest::newRow("a,,b") << "bob_0002,,carol_03"
                          << "bob_0002,,carol_03" << true << true
                          << QStringList{"bob_0002", "", "carol_03"};
    // Bob gets the message once although he is named twice; the sender's copy and the window keep
    // the names as they were written.
    QTest::newRow("a name twice") << "bob_0002,bob_0002"
                                  << "bob_0002,bob_0002" << true << false
                                  << QStringList{"bob_0002", "bob_0002"};
    // Names match by case, so Bob_0002 is not bob_0002. The sender gets the copy even when nobody
    // is reached.
    QTest::newRow("nobody online")
        << "zed_0001,Bob_0002"
        << "zed_0001,Bob_0002" << false << false << QStringList{"zed_0001", "Bob_0002"};
    // The connection that has not logged in goes by this name; a message to it must not get there.
    QTest::newRow("placeholder") << ".Unknown"
                                 << ".Unknown" << false << false << QStringList{".Unknown"};
}

void tst_Server::privateRouting()
{
    QFETCH(QString, receivers);
    QFETCH(QString, copy);
    QFETCH(bool, toBob);
    QFETCH(bool, toCarol);
    QFETCH(QStringList, users);

    EventLoopPeer *unlogged = user({});
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    EventLoopPeer *carol = user("carol_03");
    // The joins of three logins are still on their way. Without this wait one could arrive after
    // the clearing and be taken for a result of the message.
    sync({alice, bob, carol});
    alice->frames.clear();
    bob->frames.clear();
    _fixture.window->events.clear();

    alice->send(frame(cmdPrivateMessage, {receivers, "psst"}));
    const QByteArray relayed = frame(cmdPrivateMessage, {"alice_01", "psst"});
    if (copy == "-")
        QVERIFY(alice->take(relayed));
    else
        QVERIFY(alice->take(frame(cmdPrivateMessage, {copy, "psst"})));
    // Alice's answer is already taken, so the server has dealt with the message, and the marker
    // follows any relay to bob and carol.
    sync({alice, bob, carol});
    QCOMPARE(alice->bytes(), QByteArray());
    QCOMPARE(bob->bytes(), toBob ? relayed : QByteArray());
    QCOMPARE(carol->bytes(), toCarol ? relayed : QByteArray());
    // Joining with a bar keeps empty names visible: the row a,,b gives [bob_0002||carol_03]. The
    // whole list is compared, so a second event would fail too.
    QCOMPARE(_fixture.window->events,
             QStringList{"message psst from alice_01 to [" + users.join('|') + "]"});

    unlogged->send(frame(cmdLogin, {"x"}));
    QVERIFY(unlogged->take(hex("0001 c9"))); // it received nothing before its answer
}

void tst_Server::commandsBeforeLogin()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *stranger = user({});
    // None of these three may have an effect or an answer before a login. The refused login after
    // them shows that they were passed over and that the connection still works.
    stranger->send(frame(cmdPublicMessage, {"hello"}) +
                   frame(cmdPrivateMessage, {"alice_01", "hello"}) + frame(cmdUserList, {"x"}));
    stranger->send(frame(cmdLogin, {"x"}));
    QVERIFY(stranger->take(hex("0001 c9")));
    // The stranger's answer has come, so whatever its earlier commands might have caused was sent
    // before this marker.
    sync({alice});
    QCOMPARE(alice->bytes(), QByteArray());
    QCOMPARE(_fixture.window->events, QStringList{"add alice_01"});
}

void tst_Server::loggedInPeerLeaves()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));

    QStringList onlineAtRemove;
    // Reads the registry at the very moment the window hears of the removal, which no check after
    // the event could do.
    _fixture.window->onRemove = [&](const QString &) {
        onlineAtRemove = _fixture.server->onlineUserNames();
    };
    bob->sok.disconnectFromHost();
    QVERIFY(alice->take(frame(cmdUserLeft, {"bob_0002"})));
    QCOMPARE(_fixture.window->events,
             (QStringList{"add alice_01", "add bob_0002", "remove bob_0002"}));
    QCOMPARE(onlineAtRemove, (QStringList{"alice_01", "bob_0002"}));     // still registered
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 1); // deleted after leaving
    QCOMPARE(_fixture.server->onlineUserNames(), QStringList{"alice_01"});

    EventLoopPeer *again = user({}); // the name is free again
    again->send(frame(cmdLogin, {"bob_0002"}));
    QVERIFY(again->take(frame(cmdUserList, {"alice_01"})));
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
}

void tst_Server::peerLeavesWithoutLogin()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *stranger = user({});
    // A peer can be connected before the server has built its side, so the count is waited for;
    // otherwise the fall to 1 below might be seen too early.
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 2);
    stranger->sok.disconnectFromHost();
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 1);

    EventLoopPeer *bob = user("bob_0002");
    // The next frame for alice is bob's join: the stranger's going brought no frame, and the
    // events at the end have no removal for it.
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
    bob->send(frame(cmdPublicMessage, {"hi"}));
    QVERIFY(alice->take(frame(cmdPublicMessage, {"bob_0002", "hi"})));
    QCOMPARE(_fixture.window->events,
             (QStringList{"add alice_01", "add bob_0002", "message hi from bob_0002 to []"}));
}

void tst_Server::stoppedListenerKeepsUsers()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
    // Read before close(), since a server that does not listen reports port 0.
    const quint16 port = _fixture.server->serverPort();
    // Closing stops only the listening; connections already accepted live on, with their logins
    // and their relaying.
    _fixture.server->close();

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!refused.waitForConnected(5000));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    bob->send(frame(cmdPublicMessage, {"still here"}));
    QVERIFY(alice->take(frame(cmdPublicMessage, {"bob_0002", "still here"})));
    bob->sok.disconnectFromHost();
    QVERIFY(alice->take(frame(cmdUserLeft, {"bob_0002"})));

    // The same server object listens again, so whoever stayed connected is still registered and
    // hears of newcomers.
    QVERIFY(_fixture.server->startServer(QHostAddress::LocalHost, port));
    EventLoopPeer *carol = user("carol_03"); // joins the same registry
    QVERIFY(alice->take(frame(cmdUserJoined, {"carol_03"})));
    Q_UNUSED(carol);
}

// Past the limit of its address, a connection is closed before anything is built for it: it
// costs the others nothing, no frame, no registry entry, no line in the window, no descriptor.
// Each address is counted on its own, and each count comes back to nothing as its connections
// close.
void tst_Server::connectionPastTheLimit()
{
    MyServer &server = *_fixture.server;
    // Set before the first connection, so alice alone fills the address.
    server.setMaxPerAddress(1);
    QStringList events; // what the server tells a log
    // Context object of the three connections below, whose lambdas write to events. It is declared
    // after events and so destroyed before it, which ends the recording while the list still
    // exists.
    const QObject told; // the recording ends with the test
    const auto at = [](const PeerEndpoint &peer) {
        return peer.address.toString() + QLatin1Char(':') + QString::number(peer.port) +
               (peer.overWeb ? " over the web" : "");
    };
    connect(&server, &MyServer::connectionAccepted, &told,
            [&](const PeerEndpoint &peer) { events.append("accepted " + at(peer)); });
    connect(&server, &MyServer::connectionRefused, &told, [&](const PeerEndpoint &peer, int limit) {
        events.append("refused " + at(peer) + " " + QString::number(limit));
    });
    connect(&server, &MyServer::connectionEnded, &told,
            [&](const QString &name, const PeerEndpoint &peer, MyClient::End reason) {
                events.append("ended " + name + " " + at(peer) +
                              (reason == MyClient::End::Closed ? " closed" : " otherwise"));
            });
    EventLoopPeer *alice = user("alice_01");
    const QString aliceAt = "127.0.0.1:" + QString::number(alice->sok.localPort());
    QCOMPARE(events, QStringList{"accepted " + aliceAt});

    // Counted with alice connected and the peer to be refused not yet made. That peer lives only
    // in the block below, so neither its own descriptor nor the server's may remain afterwards.
    const int openBefore = openDescriptors();
    QString turnedAwayAt;
    {
        EventLoopPeer turnedAway(_fixture.port());
        // The system completes the connection before the server program sees it, so even a refused
        // peer is connected for a moment.
        QVERIFY(turnedAway.sok.waitForConnected(5000));
        // The port has to be read now: a socket that is disconnected no longer has it.
        turnedAwayAt = "127.0.0.1:" + QString::number(turnedAway.sok.localPort());
        turnedAway.send(frame(cmdLogin, {"bob_0002"}));
        QTRY_COMPARE(turnedAway.sok.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(turnedAway.frames.isEmpty());
    }
    QCOMPARE(openDescriptors(), openBefore);
    QCOMPARE(events, (QStringList{"accepted " + aliceAt, "refused " + turnedAwayAt + " 1"}));
    QCOMPARE(server.findChildren<MyClient *>().size(), 1);
    // An accepted connection is registered under the placeholder until it logs in, so finding the
    // name here would mean that an entry was made for the refused one.
    QVERIFY(!server.isNameTaken(MyClient::unknownName));
    sync({alice});
    QCOMPARE(alice->bytes(), QByteArray());
    QCOMPARE(_fixture.window->events, QStringList{"add alice_01"});
    QCOMPARE(server.connectionsPerAddress(),
             (QHash<QHostAddress, int>{{QHostAddress(QHostAddress::LocalHost), 1}}));

    const QHostAddress other(QStringLiteral("127.0.0.2"));
    auto *bob = new EventLoopPeer(_fixture.port(), QHostAddress::LocalHost, other);
    _fixture.peers.append(bob);
    QVERIFY(bob->logIn(QStringLiteral("bob_0002")));
    const QString bobAt = "127.0.0.2:" + QString::number(bob->sok.localPort());
    QCOMPARE(server.connectionsPerAddress(),
             (QHash<QHostAddress, int>{{QHostAddress(QHostAddress::LocalHost), 1}, {other, 1}}));
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));

    alice->sok.disconnectFromHost();
    // An address whose last connection closes leaves the table altogether; an entry with a count
    // of 0 would fail this comparison.
    QTRY_COMPARE(server.connectionsPerAddress(), (QHash<QHostAddress, int>{{other, 1}}));
    bob->sok.disconnectFromHost();
    QTRY_VERIFY(server.connectionsPerAddress().isEmpty());
    QCOMPARE(server.findChildren<MyClient *>().size(), 0);
    // The refused connection has no ended line: each accepted one is matched by an end, a refusal
    // stands alone.
    QCOMPARE(events, (QStringList{"accepted " + aliceAt, "refused " + turnedAwayAt + " 1",
                                  "accepted " + bobAt, "ended alice_01 " + aliceAt + " closed",
                                  "ended bob_0002 " + bobAt + " closed"}));
    EventLoopPeer *carol = user("carol_03"); // 127.0.0.1 has room again
    QCOMPARE(carol->sok.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.onlineUserNames(), QStringList{"carol_03"});
}

// A login from a peer that is already logged in is a change of name. Refused, it changes nothing;
// accepted, the others see the old name leave and the new one join.
void tst_Server::secondLogin()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));

    bob->send(frame(cmdLogin, {"bob_0002"})); // its own name counts as taken
    QVERIFY(bob->take(hex("0001 ca")));
    bob->send(frame(cmdLogin, {"alice_01"}));
    QVERIFY(bob->take(hex("0001 ca")));
    bob->send(frame(cmdLogin, {"no"}));
    QVERIFY(bob->take(hex("0001 c9")));

    bob->send(frame(cmdLogin, {"robert_2"}));
    // The list is sent anew, as on a first login, and again leaves out the peer itself.
    QVERIFY(bob->take(frame(cmdUserList, {"alice_01"})));
    // Both frames are taken together, which fixes their order: the leaving comes before the
    // joining.
    QVERIFY(alice->take(frame(cmdUserLeft, {"bob_0002"}) + frame(cmdUserJoined, {"robert_2"})));
    QCOMPARE(_fixture.server->onlineUserNames(), (QStringList{"alice_01", "robert_2"}));

    bob->sok.disconnectFromHost();
    QVERIFY(alice->take(frame(cmdUserLeft, {"robert_2"})));
    QCOMPARE(_fixture.window->events,
             (QStringList{"add alice_01", "add bob_0002", "remove bob_0002", "add robert_2",
                          "remove robert_2"}));
}

void tst_Server::serverMessages_data()
{
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<bool>("toAlice");
    QTest::addColumn<bool>("toBob");

    // No names means everybody who is logged in, not nobody, and it is sent with a command of its
    // own.
    QTest::newRow("everybody") << QStringList{} << true << true;
    QTest::newRow("one user") << QStringList{"bob_0002"} << false << true;
    QTest::newRow("two users") << QStringList{"bob_0002", "alice_01"} << true << true;
    QTest::newRow("gone or placeholder") << QStringList{"carol_03", ".Unknown"} << false << false;
}

void tst_Server::serverMessages()
{
    QFETCH(QStringList, users);
    QFETCH(bool, toAlice);
    QFETCH(bool, toBob);

    EventLoopPeer *unlogged = user({});
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    // The name was valid when it was chosen. Sending to it after its user has left must reach
    // nobody and do no harm.
    user("carol_03")->sok.disconnectFromHost(); // selected in a window, gone before the send
    // Taking carol's leaving from both peers makes sure that the server has dealt with it before
    // the message is sent, and clears the joins away for the comparisons below.
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"}) + frame(cmdUserJoined, {"carol_03"}) +
                        frame(cmdUserLeft, {"carol_03"})));
    QVERIFY(bob->take(frame(cmdUserJoined, {"carol_03"}) + frame(cmdUserLeft, {"carol_03"})));

    _fixture.server->onMessageFromGui("notice", users);
    // The frame carries the text alone, without a sender or the list of receivers; the command
    // code tells whether it was for everybody.
    const QByteArray sent = users.isEmpty() ? frame(cmdPublicServerMessage, {"notice"})
                                            : frame(cmdPrivateServerMessage, {"notice"});
    sync({alice, bob});
    QCOMPARE(alice->bytes(), toAlice ? sent : QByteArray());
    QCOMPARE(bob->bytes(), toBob ? sent : QByteArray());
    unlogged->send(frame(cmdLogin, {"x"}));
    QVERIFY(unlogged->take(hex("0001 c9")));
}

void tst_Server::tooLongDeliveryIsDropped()
{
    // Twenty characters, the longest name the rule allows, take 40 bytes in each relayed block.
    EventLoopPeer *alice = user("alice_with_long_name");
    EventLoopPeer *bob = user("bob_0002");
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));

    // Each peer's block fits; the relay, with the sender's name in it, would not.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Not sent: the block of command 5 "));
    // Sent, the block is 1 + 4 + 2 * 32765 = 65535 bytes and just fits. Relayed, it gains 4 + 40
    // bytes for the name and comes to 65579.
    alice->send(frame(cmdPublicMessage, {QString(32765, 'x')}));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Not sent: the block of command 6 "));
    // Sent: 1 + 4 + 16 + 4 + 2 * 32755 = 65535. Relayed, alice's 40 bytes replace the 16 of the
    // receiver's name, which makes 65559.
    alice->send(frame(cmdPrivateMessage, {"bob_0002", QString(32755, 'y')}));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Not sent: the block of command 8 "));
    // No name is added here; the text alone is too long: 1 + 4 + 2 * 32766 = 65537.
    _fixture.server->onMessageFromGui(QString(32766, 'z'), {"bob_0002"});

    alice->send(frame(cmdPublicMessage, {"after"})); // nobody got anything, all still in step
    QVERIFY(alice->take(frame(cmdPublicMessage, {"alice_with_long_name", "after"})));
    QVERIFY(bob->take(frame(cmdPublicMessage, {"alice_with_long_name", "after"})));

    const QString longest(32743, 'w'); // 1 + 4 + 40 + 4 + 2 * 32743 = 65535
    alice->send(frame(cmdPublicMessage, {longest}));
    QVERIFY(bob->take(frame(cmdPublicMessage, {"alice_with_long_name", longest})));
}

void tst_Server::errorBoxes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("text"); // empty: no box

    // A peer closing its connection is the normal way to leave, so it must not raise a box.
    QTest::newRow("remote host closed") << QAbstractSocket::RemoteHostClosedError << QString();
    QTest::newRow("host not found")
        << QAbstractSocket::HostNotFoundError << "The host was not found";
    QTest::newRow("connection refused")
        << QAbstractSocket::ConnectionRefusedError << "The connection was refused by the peer.";
    // The error is passed in by hand and the socket itself has had none, so its error string is
    // still Qt's default, Unknown error.
    QTest::newRow("network error")
        << QAbstractSocket::NetworkError << "The following error occurred: Unknown error";
}

void tst_Server::errorBoxes()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, text);

    EventLoopPeer *alice = user("alice_01");
    // Alice is the only connection, so the first socket found is hers.
    auto *socket = _fixture.server->findChild<DirectSocket *>();
    QVERIFY(socket);
    // Has to exist before the error is raised, so that the box is dealt with as soon as it opens;
    // it keeps the texts and titles compared below.
    BoxCloser boxes;
    socket->owner()->onError(error);
    // The box opens from the event loop; the chat goes on meanwhile.
    alice->send(frame(cmdPublicMessage, {"fine"}));
    QVERIFY(alice->take(frame(cmdPublicMessage, {"alice_01", "fine"})));
    QTRY_COMPARE(boxes.texts, text.isEmpty() ? QStringList{} : QStringList{text});
    QCOMPARE(boxes.titles, text.isEmpty() ? QStringList{} : QStringList{"Error"});

    alice->send(frame(cmdPublicMessage, {"fine"})); // nothing changed
    QVERIFY(alice->take(frame(cmdPublicMessage, {"alice_01", "fine"})));
}

void tst_Server::connectionEndsWhileItsErrorBoxIsOpen()
{
    EventLoopPeer *alice = user("alice_01");
    EventLoopPeer *bob = user("bob_0002");
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
    // Children are listed in the order they were added, so index 1 is the second connection,
    // bob's.
    auto *bobsClient = _fixture.server->findChildren<MyClient *>().at(1);
    // The pointer turns null by itself when the socket is deleted, which is what the test waits
    // for below.
    QPointer<DirectSocket> socket = bobsClient->findChild<DirectSocket *>();

    bool leftWhileOpen = false;
    bool goneWhileOpen = false;
    bool openedInsideTheSignal = false;
    // Both timers are armed before the error but cannot fire until the event loop runs, and that
    // is after onError() has returned. The peer then leaves, and 50 ms later the second timer
    // looks at what happened.
    QTimer::singleShot(0, [&] { bob->sok.disconnectFromHost(); });
    QTimer::singleShot(50, [&] {
        // These waits run the event loop from inside the timer's callback, so the leaving and the
        // deletion are carried out while the box is still open.
        leftWhileOpen = QTest::qWaitFor([&] { return !alice->frames.isEmpty(); }, 5000) &&
                        alice->take(frame(cmdUserLeft, {"bob_0002"}));
        // Nothing of the connection is beneath the box: it may go while the box is open.
        goneWhileOpen = QTest::qWaitFor([&] { return socket.isNull(); }, 5000);
        // The box is closed only now, after both results are recorded; closed earlier, it would no
        // longer show that the connection can go beneath it.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    socket->owner()->onError(QAbstractSocket::NetworkError);
    // Read before the event loop has had a turn: a box that is open already would have been opened
    // by onError() itself.
    openedInsideTheSignal = QApplication::activeModalWidget() != nullptr;
    // The callback runs to its end within one turn of this wait, so goneWhileOpen is set as well
    // by the time the condition holds.
    QTRY_VERIFY(leftWhileOpen);
    QVERIFY(!openedInsideTheSignal);
    QVERIFY(goneWhileOpen);
    QCOMPARE(_fixture.window->events.last(), QString("remove bob_0002"));
    QCOMPARE(_fixture.server->onlineUserNames(), QStringList{"alice_01"});
}

void tst_Server::debugLines()
{
    // The number at the end differs from run to run, so a pattern stands in for the exact text.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Client connected \\d+$"));
    EventLoopPeer *peer = user({});
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 1);

    QTest::ignoreMessage(QtDebugMsg, "Send to \".Unknown\" command: 201");
    QTest::ignoreMessage(QtDebugMsg, "Send user list to \"alice_01\" : \"\"");
    // Both logins go out in one write. The refusal is still addressed to the placeholder, as the
    // peer has no name yet; the list after it goes to the new name, with the null list printed as
    // an empty string.
    peer->send(frame(cmdLogin, {"no"}) + frame(cmdLogin, {"alice_01"}));
    QVERIFY(peer->take(hex("0001 c9 0005 02 ffffffff")));

    QTest::ignoreMessage(QtDebugMsg, "Client disconnected");
    peer->sok.disconnectFromHost();
    QTRY_COMPARE(_fixture.server->findChildren<MyClient *>().size(), 0);

    MyServer other(nullptr, nullptr);
    // The line shows the port that was asked for, 0, not the free one the system picked.
    QTest::ignoreMessage(QtDebugMsg, "Server started at QHostAddress(\"127.0.0.1\") : 0");
    QVERIFY(other.startServer(QHostAddress::LocalHost, 0));
    // The port actually in use comes from serverPort(). Another server asking for it cannot
    // listen, so startServer() returns false and logs the address and port it was refused.
    const QByteArray taken = "Server not started at QHostAddress(\"127.0.0.1\") : " +
                             QByteArray::number(other.serverPort());
    QTest::ignoreMessage(QtDebugMsg, taken.constData());
    QVERIFY(!MyServer(nullptr, nullptr).startServer(QHostAddress::LocalHost, other.serverPort()));
}

// The error boxes are widgets, so these tests need the full application object, unlike the tests
// that use only sockets.
QTEST_MAIN(tst_Server)
#include "tst_server.moc"
