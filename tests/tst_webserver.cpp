// WebServer on loopback: the page and what comes with it, the headers of every answer, and the
// WebSocket handshakes it lets in and those it refuses.
#include "commands.h"
#include "frame.h"
#include "rununtil.h"
#include "webserver.h"
#include "websocketcarrier.h"

#include <QFile>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

// An answer as the wire had it: the status, the headers (names in lower case), the body.
struct Answer
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

// Sends request on a connection of its own and reads the answer, whose body has the size its
// Content-Length says; status 0 when none came.
Answer ask(quint16 port, const QByteArray &request)
{
    // The server runs in this same thread, so blocking is possible only for the connect: the
    // system completes it from the listen queue, before the server has accepted anything. The
    // answer needs the server to run and is awaited in runUntil below.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray bytes;
    Answer answer;
    qsizetype headEnd = -1;
    runUntil(
        [&] {
            bytes += socket.readAll();
            headEnd = bytes.indexOf("\r\n\r\n");
            // Before the blank line has come, only the end of the connection stops the wait early;
            // headEnd then stays -1 and the caller gets status 0.
            if (headEnd < 0)
                return socket.state() != QAbstractSocket::ConnectedState;
            const QByteArray head = bytes.left(headEnd);
            const qsizetype length = head.toLower().indexOf("content-length:");
            // 15 is the length of "content-length:". The value runs to the next '\r', and an
            // answer without that header, such as a 101, counts as complete at its blank line.
            const qsizetype size =
                length < 0 ? 0 : head.mid(length + 15).split('\r').first().trimmed().toLongLong();
            // The 4 is the blank line's "\r\n\r\n": with headEnd 200 and a length of 50, the
            // answer is whole at 254 bytes.
            return bytes.size() >= headEnd + 4 + size;
        },
        5000);
    if (headEnd < 0)
        return {};
    // Splitting at '\n' leaves a '\r' at the end of each line but the last, which trimmed() takes
    // off the values below.
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    // "HTTP/1.1 404 Not Found" gives 404; a first line without a second word gives 0, since
    // value() returns an empty array past the end.
    answer.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // insert() replaces, so of a header sent twice the last one is kept.
        answer.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                              lines.at(i).mid(colon + 1).trimmed());
    }
    // Takes all the bytes after the head, not just the announced size, so surplus bytes that have
    // arrived show up when the body is compared.
    answer.body = bytes.mid(headEnd + 4);
    return answer;
}

// An empty host still sends a Host line, with nothing after the colon.
QByteArray get(const QByteArray &path, const QByteArray &host)
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// An empty origin leaves the Origin line out altogether. The key is the same in every request, as
// the tests look at the answer's status and headers and not at what is derived from the key.
QByteArray handshake(const QByteArray &path, const QByteArray &host, const QByteArray &origin)
{
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

// A file that cannot be opened reads as empty, so a caller has to rule out an empty body before
// comparing, or two empty arrays would match.
QByteArray resource(const QString &file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of one with
// data, so every case has a server, a port and a carrier list of its own.
class TestWebServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pageAndWhatComesWithIt_data();
    void pageAndWhatComesWithIt();
    void everyAnswerForbidsFramingAndForeignScripts();
    void otherHostsGetNothing_data();
    void otherHostsGetNothing();
    void handshakeOfThePageIsLetIn();
    void foreignHandshakeIsRefused_data();
    void foreignHandshakeIsRefused();
    void connectionThatAsksNothingIsClosed();
    void endedWebSocketsLeaveNothing();

private:
    // The carriers of the connections that the server hands on from now on.
    const QList<WebSocketCarrier *> &carriers()
    {
        // Call this once in a test and before the client connects: a second call would append each
        // carrier twice, and carriers handed on earlier are not in the list. The connection ends
        // with the server.
        connect(_server.get(), &WebServer::newConnection, this,
                [this](WebSocketCarrier *carrier) { _carriers.append(carrier); });
        // A reference to the live list, so a test can keep it and watch it grow.
        return _carriers;
    }

    std::unique_ptr<WebServer> _server;
    QList<WebSocketCarrier *> _carriers;
    QByteArray _host; // the server's own host and port, as a browser names them
};

void TestWebServer::init()
{
    _server = std::make_unique<WebServer>();
    // Port 0 lets the system pick a free one, so runs side by side do not collide; the number is
    // known only after start(), which is why _host is built afterwards.
    QVERIFY(_server->start(QHostAddress::LocalHost, 0));
    _host = "127.0.0.1:" + QByteArray::number(_server->serverPort());
}

void TestWebServer::cleanup()
{
    // The carriers are children of the server and go with it, so the pointers left in the list
    // must be dropped before the next case.
    _server.reset();
    _carriers.clear();
}

void TestWebServer::pageAndWhatComesWithIt_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("page") << QByteArray("/") << ":/web/index.html"
                          << QByteArray("text/html; charset=utf-8");
    QTest::newRow("script") << QByteArray("/chat.js") << ":/web/chat.js"
                            << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("style") << QByteArray("/chat.css") << ":/web/chat.css"
                           << QByteArray("text/css; charset=utf-8");
    QTest::newRow("icon") << QByteArray("/icon.png") << ":/web/icon.png" << QByteArray("image/png");
}

void TestWebServer::pageAndWhatComesWithIt()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, file);
    QFETCH(QByteArray, type);
    const Answer answer = ask(_server->serverPort(), get(path, _host));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.headers.value("content-type"), type);
    // Checked before the comparison, which would also hold if both the answer and the resource
    // were empty.
    QVERIFY(!answer.body.isEmpty());
    QCOMPARE(answer.body, resource(file));
}

void TestWebServer::everyAnswerForbidsFramingAndForeignScripts()
{
    const QByteArray csp = "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self'; connect-src 'self' ws://" +
                           _host + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    // One request for each way an answer arises: a page, an unknown path, a method not allowed and
    // a refused handshake.
    const QList<std::pair<QByteArray, int>> requests = {
        {get("/", _host), 200},
        {get("/nothing-here", _host), 404},
        {"POST / HTTP/1.1\r\nHost: " + _host + "\r\nContent-Length: 0\r\n\r\n", 405},
        {handshake("/chat", _host, "http://evil.example"), 403},
    };
    for (const auto &[request, status] : requests) {
        const Answer answer = ask(_server->serverPort(), request);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.headers.value("content-security-policy"), csp);
        QCOMPARE(answer.headers.value("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(answer.headers.value("x-frame-options"), QByteArray("DENY"));
    }
}

void TestWebServer::otherHostsGetNothing_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    const QByteArray port = ':' + QByteArray::number(0); // the port is set in the test
    QTest::newRow("the address") << QByteArray("127.0.0.1") << 200;
    QTest::newRow("localhost") << QByteArray("localhost") << 200;
    QTest::newRow("an IPv6 address") << QByteArray("[::1]") << 200;
    // The test sets the name as "Chat.LAN", so this row also needs the comparison to ignore case.
    QTest::newRow("a name given to the server") << QByteArray("chat.lan") << 200;
    QTest::newRow("a name of another site") << QByteArray("rebound.example") << 403;
    QTest::newRow("no host at all") << QByteArray() << 403;
    QTest::newRow("a host with a user") << QByteArray("user@127.0.0.1") << 403;
}

void TestWebServer::otherHostsGetNothing()
{
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    _server->setHostNames({QStringLiteral("Chat.LAN")});
    // An empty host stays empty instead of becoming a bare ":port".
    const QByteArray withPort =
        host.isEmpty() ? host : host + ':' + QByteArray::number(_server->serverPort());
    const Answer page = ask(_server->serverPort(), get("/", withPort));
    QCOMPARE(page.status, status);
    // A handshake under that host, from a page of that host.
    const QList<WebSocketCarrier *> &connections = carriers();
    // The origin always matches the host sent, so the host alone decides between 101 and 403.
    const Answer upgrade =
        ask(_server->serverPort(), handshake("/chat", withPort, "http://" + withPort));
    QCOMPARE(upgrade.status, status == 200 ? 101 : 403);
    // A carrier may come a little after the 101, hence the long wait. For a refused host the 100
    // ms give a carrier that should not exist time to appear. The size check below judges both
    // cases.
    runUntil([&] { return !connections.isEmpty(); }, status == 200 ? 5000 : 100);
    QCOMPARE(connections.size(), status == 200 ? 1 : 0);
}

void TestWebServer::handshakeOfThePageIsLetIn()
{
    const QList<WebSocketCarrier *> &connections = carriers();
    // The constructor's argument is the origin the client sends, here the one the page itself
    // would have.
    QWebSocket client(QStringLiteral("http://") + QString::fromLatin1(_host));
    client.open(QUrl(QStringLiteral("ws://%1/chat").arg(QString::fromLatin1(_host))));
    QVERIFY(runUntil([&] { return !connections.isEmpty(); }, 5000));
    WebSocketCarrier *carrier = connections.first();
    QCOMPARE(carrier->parent(), _server.get());
    // The client's local port is the carrier's peer port, which shows that the carrier belongs to
    // this very connection.
    QCOMPARE(carrier->peerPort(), client.localPort());
    QVERIFY(runUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000));
    // Frames pass both ways.
    const QByteArray login = Frame::build(cmdLogin, {QStringLiteral("Bob_1")}).value();
    client.sendBinaryMessage(login);
    QByteArray stream(login.size(), '\0');
    // Waits until the whole frame is held, so that the single read below can return all of it.
    QVERIFY(runUntil([&] { return carrier->unread() == login.size(); }, 5000));
    QCOMPARE(carrier->read(stream.data(), stream.size()), qint64(login.size()));
    QCOMPARE(stream, login);
    QByteArrayList received;
    connect(&client, &QWebSocket::binaryMessageReceived, this,
            [&](const QByteArray &m) { received.append(m); });
    QCOMPARE(carrier->write(login.constData(), login.size()), qint64(login.size()));
    QVERIFY(runUntil([&] { return received == QByteArrayList{login}; }, 5000));
}

void TestWebServer::foreignHandshakeIsRefused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("origin"); // $ stands for the server's own host
    QTest::addColumn<int>("status");
    QTest::newRow("another site") << QByteArray("/chat") << QByteArray("http://evil.example")
                                  << 403;
    QTest::newRow("another port") << QByteArray("/chat") << QByteArray("http://127.0.0.1:1") << 403;
    // Host and port are the server's own; only the scheme differs.
    QTest::newRow("https") << QByteArray("/chat") << QByteArray("https://$") << 403;
    QTest::newRow("null, as a sandboxed page says")
        << QByteArray("/chat") << QByteArray("null") << 403;
    QTest::newRow("no origin") << QByteArray("/chat") << QByteArray() << 403;
    // The origin is right here and the path wrong, so the answer is 404 instead of 403, yet the
    // refusal is still signalled.
    QTest::newRow("the page's origin, elsewhere")
        << QByteArray("/other") << QByteArray("http://$") << 404;
}

void TestWebServer::foreignHandshakeIsRefused()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    const QList<WebSocketCarrier *> &connections = carriers();
    QList<std::pair<PeerEndpoint, QString>> refused;
    connect(_server.get(), &WebServer::handshakeRefused, this,
            [&](const PeerEndpoint &peer, const QString &why) {
                refused.append({peer, why});
            });
    const Answer answer =
        ask(_server->serverPort(), handshake(path, _host, origin.replace('$', _host)));
    QCOMPARE(answer.status, status);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().first.address, QHostAddress(QHostAddress::LocalHost));
    QVERIFY(refused.first().first.overWeb);
    QVERIFY(!refused.first().second.isEmpty());
    // The condition never holds, so this lets events run for the full 100 ms before the check that
    // no carrier came.
    runUntil([] { return false; }, 100);
    QCOMPARE(connections.size(), 0);
}

void TestWebServer::connectionThatAsksNothingIsClosed()
{
    // Replaces the server from init() so that the short deadline is set before start(). The new
    // server has another port, so _host is built again.
    _server = std::make_unique<WebServer>();
    _server->setRequestDeadline(std::chrono::milliseconds(300));
    QVERIFY(_server->start(QHostAddress::LocalHost, 0));
    _host = "127.0.0.1:" + QByteArray::number(_server->serverPort());
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, _server->serverPort());
    QTcpSocket halfAsked;
    halfAsked.connectToHost(QHostAddress::LocalHost, _server->serverPort());
    QVERIFY(halfAsked.waitForConnected(5000));
    // The blank line that ends the head is left out, so this request stays incomplete, while the
    // idle socket sends nothing at all.
    halfAsked.write("GET / HTTP/1.1\r\nHost: " + _host + "\r\n");
    // A WebSocket, from the same moment, stays.
    QWebSocket client(QStringLiteral("http://") + QString::fromLatin1(_host));
    client.open(QUrl(QStringLiteral("ws://%1/chat").arg(QString::fromLatin1(_host))));
    QVERIFY(runUntil(
        [&] {
            return idle.state() == QAbstractSocket::UnconnectedState &&
                   halfAsked.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    // Runs well past the 300 ms deadline, so a WebSocket still subject to it would have been
    // closed by now.
    runUntil([] { return false; }, 500);
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    // The sockets of the connections closed went with them; the WebSocket's stays.
    QVERIFY(runUntil([&] { return _server->findChildren<QTcpSocket *>().size() == 1; }, 5000));
}

void TestWebServer::endedWebSocketsLeaveNothing()
{
    const QList<WebSocketCarrier *> &connections = carriers();
    for (int i = 0; i < 20; ++i) {
        QWebSocket client(QStringLiteral("http://") + QString::fromLatin1(_host));
        client.open(QUrl(QStringLiteral("ws://%1/chat").arg(QString::fromLatin1(_host))));
        // The list keeps the pointers of deleted carriers, so it holds i + 1 after round i; they
        // are only counted, and last() is the one still alive.
        QVERIFY(runUntil([&] { return connections.size() == i + 1; }, 5000));
        WebSocketCarrier *carrier = connections.last();
        client.close();
        QVERIFY(runUntil([&] { return carrier->isLost(); }, 5000));
        // Deleting a child takes it out of its parent's children, so the server will not delete it
        // a second time.
        delete carrier;
    }
    // The connections' sockets went with them.
    QVERIFY(runUntil([&] { return _server->findChildren<QTcpSocket *>().isEmpty(); }, 5000));
}

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
