// The server's core with users of the chat's web page: a WebServer whose gate is the server, as
// chat-serverd has them, on loopback. A web user is a user like any other: the same frames, the
// login deadline (from the upgrade on), the stall rule, and the limit per address, which counts
// TCP and web connections together.
#include "acceptguard.h"
#include "commands.h"
#include "eventlooppeer.h"
#include "frame.h"
#include "myserver.h"
#include "opendescriptors.h"
#include "rununtil.h"
#include "weblooppeer.h"
#include "webserver.h"
#include "websocketcarrier.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

#include <sys/resource.h>

namespace {

QByteArray frame(quint8 code, const QStringList &strings = {})
{
    return Frame::build(code, strings).value();
}

// The opening handshake of the page's WebSocket, as a browser on port's page sends it.
QByteArray handshake(quint16 port)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    return "GET /chat HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Origin: http://" +
           host + "\r\n\r\n";
}

// A client's WebSocket message of one frame (of less than 64 KiB), masked with a mask of zeros.
QByteArray clientMessage(const QByteArray &payload)
{
    QByteArray message(1, '\x82');
    if (payload.size() < 126) {
        message.append(char(0x80 | payload.size()));
    } else {
        message.append(char(0x80 | 126));
        message.append(char(payload.size() >> 8));
        message.append(char(payload.size()));
    }
    return message + QByteArray(4, '\0') + payload;
}

// A web user whose page stops reading once it has logged in, as a hung browser tab: its socket
// takes at most a few KiB from the system, and the system as little.
class StalledPage
{
public:
    StalledPage(quint16 port, const QString &name)
    {
        _socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        _socket.connectToHost(QHostAddress::LocalHost, port);
        if (!_socket.waitForConnected(5000))
            return;
        _socket.write(handshake(port));
        QByteArray answer;
        // The login once the answer has come: a frame in the handshake's segment would be lost.
        if (!runUntil(
                [&] {
                    answer += _socket.readAll();
                    return answer.contains("\r\n\r\n");
                },
                5000) ||
            !answer.startsWith("HTTP/1.1 101"))
            return;
        _socket.setReadBufferSize(4096);
        _socket.write(clientMessage(frame(cmdLogin, {name})));
        _up = true;
    }

    bool isUp() const { return _up; }

private:
    QTcpSocket _socket;
    bool _up = false;
};

} // namespace

class tst_WebClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void webUserIsAUserLikeAnyOther();
    void loginDeadlineStartsAtTheUpgrade();
    void messageThatIsNoFrameEndsItsConnectionOnly();
    void webPeerThatStopsReadingIsDropped();
    void limitPerAddressCountsTcpAndWeb();
    void webListenerWaitsForDescriptors();

private:
    quint16 webPort() const { return _web->serverPort(); }
    // A web user logged in under name; the test owns it.
    WebLoopPeer *webUser(const QString &name)
    {
        auto *peer = new WebLoopPeer(webPort());
        _peers.append(peer);
        return peer->logIn(name) ? peer : nullptr;
    }
    EventLoopPeer *tcpUser(const QString &name)
    {
        return EventLoopPeer::loggedIn(_server->serverPort(), name, _peers);
    }

    std::unique_ptr<MyServer> _server;
    std::unique_ptr<WebServer> _web;
    QList<EventLoopPeer *> _peers;
    QStringList _told; // what the server told a log of its connections
};

void tst_WebClient::init()
{
    _server = std::make_unique<MyServer>(nullptr, nullptr);
    _web = std::make_unique<WebServer>();
    _web->setGate(_server.get());
    connect(_web.get(), &WebServer::newConnection, _server.get(), &MyServer::addConnection);
    const auto at = [](const PeerEndpoint &peer) {
        return (peer.overWeb ? QStringLiteral("web ") : QStringLiteral("tcp ")) +
               QString::number(peer.port);
    };
    connect(_server.get(), &MyServer::connectionAccepted, this,
            [this, at](const PeerEndpoint &peer) { _told.append("accepted " + at(peer)); });
    connect(_server.get(), &MyServer::connectionRefused, this,
            [this, at](const PeerEndpoint &peer, int) { _told.append("refused " + at(peer)); });
    connect(_server.get(), &MyServer::connectionEnded, this,
            [this, at](const QString &name, const PeerEndpoint &peer, MyClient::End reason) {
                _told.append(QStringLiteral("ended %1 %2 %3").arg(name, at(peer)).arg(int(reason)));
            });
    QVERIFY(_server->startServer(QHostAddress::LocalHost, 0));
    QVERIFY(_web->start(QHostAddress::LocalHost, 0));
}

void tst_WebClient::cleanup()
{
    qDeleteAll(_peers);
    _peers.clear();
    _web->setGate(nullptr);
    _server.reset();
    _web.reset();
    _told.clear();
}

// Two web users and one of TCP see each other come, talk and go, in the same frames.
void tst_WebClient::webUserIsAUserLikeAnyOther()
{
    EventLoopPeer *alice = tcpUser(QStringLiteral("alice_01"));
    WebLoopPeer *bob = webUser(QStringLiteral("bob_0002"));
    QVERIFY(alice && bob);
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
    WebLoopPeer *carol = webUser(QStringLiteral("carol_03"));
    QVERIFY(carol);
    QVERIFY(alice->take(frame(cmdUserJoined, {"carol_03"})));
    QVERIFY(bob->take(frame(cmdUserJoined, {"carol_03"})));

    bob->send(cmdPublicMessage, {QStringLiteral("hi all")});
    const QByteArray relayed = frame(cmdPublicMessage, {"bob_0002", "hi all"});
    for (EventLoopPeer *peer :
         {static_cast<EventLoopPeer *>(alice), static_cast<EventLoopPeer *>(bob),
          static_cast<EventLoopPeer *>(carol)})
        QVERIFY(peer->take(relayed));
    carol->send(cmdPrivateMessage, {QStringLiteral("alice_01"), QStringLiteral("psst")});
    QVERIFY(alice->take(frame(cmdPrivateMessage, {"carol_03", "psst"})));
    QVERIFY(carol->take(frame(cmdPrivateMessage, {"alice_01", "psst"})));
    alice->send(cmdPrivateMessage, {QStringLiteral("carol_03"), QStringLiteral("back")});
    QVERIFY(carol->take(frame(cmdPrivateMessage, {"alice_01", "back"})));
    QVERIFY(alice->take(frame(cmdPrivateMessage, {"carol_03", "back"})));
    QVERIFY(bob->frames.isEmpty());

    const QString bobAt = QString::number(bob->web.localPort());
    bob->web.close();
    QVERIFY(alice->take(frame(cmdUserLeft, {"bob_0002"})));
    QVERIFY(carol->take(frame(cmdUserLeft, {"bob_0002"})));
    QCOMPARE(_server->onlineUserNames(), (QStringList{"alice_01", "carol_03"}));
    QTRY_VERIFY(_told.contains(
        QStringLiteral("ended bob_0002 web %1 %2").arg(bobAt).arg(int(MyClient::End::Closed))));
    QVERIFY(_told.contains("accepted web " + bobAt));
}

// The login deadline runs from the upgrade: the time that a page takes to load and open its
// WebSocket is the request deadline's. A WebSocket that does not log in is closed with the
// close code 1008 and says why.
void tst_WebClient::loginDeadlineStartsAtTheUpgrade()
{
    _server->setLoginDeadline(std::chrono::milliseconds(400));
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, webPort());
    QVERIFY(page.waitForConnected(5000));
    const quint16 pageAt = page.localPort();
    QTest::qWait(600); // longer than the login deadline, before the upgrade
    page.write(handshake(webPort()));
    QByteArray answer;
    QVERIFY(runUntil(
        [&] {
            answer += page.readAll();
            return answer.contains("\r\n\r\n");
        },
        5000));
    QVERIFY(answer.startsWith("HTTP/1.1 101"));
    QTest::qWait(200);
    QCOMPARE(page.state(), QAbstractSocket::ConnectedState);
    QVERIFY(!page.bytesAvailable());
    // Then the close frame: 1008, and the reason.
    QByteArray close;
    QVERIFY(runUntil(
        [&] {
            close += page.readAll();
            return close.size() >= 4;
        },
        5000));
    QCOMPARE(quint8(close.at(0)), quint8(0x88));
    QCOMPARE(quint16(quint8(close.at(2)) << 8 | quint8(close.at(3))), quint16(1008));
    QVERIFY(runUntil(
        [&] {
            close += page.readAll();
            return close.contains(WebSocketCarrier::noLoginReason.data());
        },
        5000));
    QTRY_COMPARE(_told.constLast(),
                 QStringLiteral("ended  web %1 %2").arg(pageAt).arg(int(MyClient::End::NoLogin)));
    QTRY_VERIFY(_server->connectionsPerAddress().isEmpty());
}

// A message that is not one frame closes its own connection, with a reason; the others chat on.
void tst_WebClient::messageThatIsNoFrameEndsItsConnectionOnly()
{
    EventLoopPeer *alice = tcpUser(QStringLiteral("alice_01"));
    WebLoopPeer *bob = webUser(QStringLiteral("bob_0002"));
    WebLoopPeer *carol = webUser(QStringLiteral("carol_03"));
    QVERIFY(alice && bob && carol);
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"}) + frame(cmdUserJoined, {"carol_03"})));
    const quint16 bobAt = bob->web.localPort();
    bob->web.sendBinaryMessage(frame(cmdPublicMessage, {"one"}) + frame(cmdPublicMessage, {"two"}));
    QVERIFY(alice->take(frame(cmdUserLeft, {"bob_0002"})));
    QTRY_COMPARE(bob->web.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(int(bob->web.closeCode()), 1007);
    QVERIFY(bob->web.closeReason().startsWith("a message must hold one whole frame"));
    QTRY_VERIFY(_told.contains(
        QStringLiteral("ended bob_0002 web %1 %2").arg(bobAt).arg(int(MyClient::End::Refused))));
    carol->send(cmdPublicMessage, {QStringLiteral("still here")});
    QVERIFY(alice->take(frame(cmdPublicMessage, {"carol_03", "still here"})));
}

// A web user whose page has stopped reading is dropped as a TCP one is, and the others see him
// leave; what he was sent waited with the server's backlog rule, not in the WebSocket.
void tst_WebClient::webPeerThatStopsReadingIsDropped()
{
    EventLoopPeer *alice = tcpUser(QStringLiteral("alice_01"));
    StalledPage staller(webPort(), QStringLiteral("staller_1"));
    QVERIFY(staller.isUp());
    QVERIFY(alice->take(frame(cmdUserJoined, {"staller_1"}), 10000));
    alice->onFrame = [](quint8, const QByteArray &) {}; // reads all, keeps nothing
    const QString big(32000, QLatin1Char('b'));
    for (int i = 0; i < 200; ++i)
        alice->send(cmdPublicMessage, {big});
    QVERIFY(QTest::qWaitFor([&] { return _server->onlineUserNames() == QStringList{"alice_01"}; },
                            30000));
    QTRY_VERIFY(_told.constLast().startsWith("ended staller_1 web "));
    QVERIFY(_told.constLast().endsWith(" " + QString::number(int(MyClient::End::SlowReader))));
    // Its connection is gone from the server, though the page would not read its end.
    QTRY_COMPARE(_server->connectionsPerAddress().value(QHostAddress(QHostAddress::LocalHost)), 1);
    QCOMPARE(alice->sok.state(), QAbstractSocket::ConnectedState);
}

// One address holds at most so many connections, TCP and web together, the page's own requests
// among them; the one past the limit is closed at once, whichever listener took it.
void tst_WebClient::limitPerAddressCountsTcpAndWeb()
{
    _server->setMaxPerAddress(2);
    EventLoopPeer *alice = tcpUser(QStringLiteral("alice_01"));
    WebLoopPeer *bob = webUser(QStringLiteral("bob_0002"));
    QVERIFY(alice && bob);
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
    QCOMPARE(_server->connectionsPerAddress().value(QHostAddress(QHostAddress::LocalHost)), 2);

    QTcpSocket pageRequest; // asking for the page: refused at once, unanswered
    pageRequest.connectToHost(QHostAddress::LocalHost, webPort());
    QVERIFY(pageRequest.waitForConnected(5000));
    pageRequest.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE(pageRequest.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(pageRequest.readAll().isEmpty());
    EventLoopPeer tcp(_server->serverPort());
    QVERIFY(tcp.sok.waitForConnected(5000));
    QTRY_COMPARE(tcp.sok.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(_told.filter(QRegularExpression("^refused (web|tcp) ")).size(), 2);

    // The web user's leave makes room, once his TCP socket has gone.
    bob->web.close();
    QVERIFY(alice->take(frame(cmdUserLeft, {"bob_0002"})));
    QTRY_COMPARE(_server->connectionsPerAddress().value(QHostAddress(QHostAddress::LocalHost)), 1);
    QVERIFY(webUser(QStringLiteral("carol_03")));
    QVERIFY(alice->take(frame(cmdUserJoined, {"carol_03"})));
}

// The web page's listener keeps the reserve of descriptors as the chat's does: while none is free
// beyond it, a page's connection waits with the system, and is taken once one is.
void tst_WebClient::webListenerWaitsForDescriptors()
{
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlim_t before = limit.rlim_cur;
    // The reserve is all that is free: the next connection would leave less than that.
    limit.rlim_cur = rlim_t(limitLeaving(AcceptGuard::reserve()));
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, webPort());
    QVERIFY(page.waitForConnected(5000)); // by the system, which holds it for the listener
    page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTest::qWait(AcceptGuard::retryMs * 2);
    const bool answeredMeanwhile = page.bytesAvailable() > 0;
    limit.rlim_cur = before;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    QVERIFY(!answeredMeanwhile);
    QVERIFY(runUntil([&] { return page.bytesAvailable() > 0; }, 5000));
    QVERIFY(page.readAll().startsWith("HTTP/1.1 200"));
}

QTEST_GUILESS_MAIN(tst_WebClient)
#include "tst_webclient.moc"
