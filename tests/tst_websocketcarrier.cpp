// WebSocketCarrier on loopback, between real QWebSockets: frames both ways as a stream, the
// messages that are no frame, a peer that stops reading and one that floods.
#include "commands.h"
#include "frame.h"
#include "framesplitter.h"
#include "rununtil.h"
#include "socketevents.h"
#include "websocketcarrier.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

namespace {

QByteArray frame(quint8 code, const QStringList &strings = {})
{
    return Frame::build(code, strings).value();
}

// A frame with the largest block there is: a public message of 32,765 code units.
QByteArray largestFrame()
{
    return frame(cmdPublicMessage, {QString(32765, QLatin1Char('x'))});
}

// Reads what the carrier holds, until it has nothing; whether the input has ended.
bool readAll(WebSocketCarrier &carrier, QByteArray &into)
{
    char chunk[4096];
    for (;;) {
        const qint64 got = carrier.read(chunk, sizeof chunk);
        if (got <= 0)
            return got < 0;
        into.append(chunk, got);
    }
}

// A loopback port whose connections become WebSockets, one at a time, each handed to a carrier.
class Listener
{
public:
    Listener()
    {
        _tcp.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_tcp, &QTcpServer::newConnection, &_tcp,
                         [this] { _ws.handleConnection(_tcp.nextPendingConnection()); });
    }
    quint16 port() const { return _tcp.serverPort(); }
    // The carrier of the connection that has come, once it has become a WebSocket.
    std::unique_ptr<WebSocketCarrier> next()
    {
        if (!runUntil([this] { return _ws.hasPendingConnections(); }, 5000))
            return nullptr;
        return std::make_unique<WebSocketCarrier>(_ws.nextPendingConnection(), nullptr);
    }

private:
    QTcpServer _tcp;
    QWebSocketServer _ws{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
};

// A server's carrier and the client at the other end, on a loopback port.
struct Link
{
    Listener listener;
    std::unique_ptr<QWebSocket> client = std::make_unique<QWebSocket>();
    std::unique_ptr<WebSocketCarrier> carrier;
    SocketEvents events;     // the carrier's
    QByteArrayList received; // the client's binary messages

    Link()
    {
        QObject::connect(client.get(), &QWebSocket::binaryMessageReceived, client.get(),
                         [this](const QByteArray &message) { received.append(message); });
        client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(listener.port())));
        carrier = listener.next();
        if (carrier)
            carrier->setOwner(&events);
        runUntil([this] { return client->state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    bool up() const { return carrier && client->state() == QAbstractSocket::ConnectedState; }
};

// A client in a thread of its own, whose thread can be held, so that it reads nothing.
class ThreadClient
{
public:
    explicit ThreadClient(quint16 port)
    {
        _context.moveToThread(&_thread);
        _thread.start();
        inThread([this, port] {
            _socket = new QWebSocket;
            QObject::connect(_socket, &QWebSocket::binaryMessageReceived, _socket,
                             [this](const QByteArray &) { ++_messages; });
            _socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        });
    }
    ~ThreadClient()
    {
        _held.release(_holds);
        inThread([this] { delete _socket; });
        _thread.quit();
        _thread.wait();
    }
    ThreadClient(const ThreadClient &) = delete;
    ThreadClient &operator=(const ThreadClient &) = delete;

    // The thread stops until release(); it reads nothing meanwhile.
    void hold()
    {
        ++_holds;
        QMetaObject::invokeMethod(&_context, [this] { _held.acquire(); });
    }
    void release()
    {
        _held.release();
        --_holds;
    }
    // Sends frame after frame, each as one message, for as long as the server takes them:
    // whenever fewer than 256 KiB wait in the socket, until stopFlood().
    void flood(const QByteArray &frame)
    {
        inThread([this, frame] {
            auto *timer = new QTimer(_socket);
            QObject::connect(timer, &QTimer::timeout, _socket, [this, timer, frame] {
                if (_stopFlood) {
                    delete timer;
                    return;
                }
                while (_socket->bytesToWrite() < qint64(256) * 1024) {
                    _socket->sendBinaryMessage(frame);
                    ++_sent;
                }
            });
            timer->start(0);
        });
    }
    void stopFlood() { _stopFlood = true; }

    qint64 messages() const { return _messages; }
    qint64 sent() const { return _sent; }

private:
    template <typename Function> void inThread(Function function)
    {
        QMetaObject::invokeMethod(&_context, function, Qt::BlockingQueuedConnection);
    }

    QThread _thread;
    QObject _context;
    QWebSocket *_socket = nullptr; // lives and dies in _thread
    QSemaphore _held;
    int _holds = 0;
    std::atomic<qint64> _messages{0};
    std::atomic<qint64> _sent{0};
    std::atomic<bool> _stopFlood{false};
};

// A client's WebSocket frame of one binary message, as a peer that is no QWebSocket sends it:
// masked, with a mask of zeros, which leaves the payload as it is.
QByteArray clientMessage(const QByteArray &payload)
{
    const auto size = quint64(payload.size());
    QByteArray frame(1, '\x82'); // the final frame of a binary message
    const int sizeBytes = size < 126 ? 0 : size < 65536 ? 2 : 8;
    frame.append(char(0x80 | (sizeBytes == 0 ? size : sizeBytes == 2 ? 126 : 127)));
    for (int shift = 8 * (sizeBytes - 1); shift >= 0; shift -= 8)
        frame.append(char(size >> shift));
    return frame + QByteArray(4, '\0') + payload;
}

} // namespace

class TestWebSocketCarrier : public QObject
{
    Q_OBJECT

private slots:
    void messagesAreReadAsOneStream();
    void streamIsSentFrameByFrame_data();
    void streamIsSentFrameByFrame();
    void messageThatIsNoFrameCloses_data();
    void messageThatIsNoFrameCloses();
    void closingOneLeavesTheOthers();
    void serverClosesTellWhy_data();
    void serverClosesTellWhy();
    void peerThatEndsIsReadToTheEnd();
    void abortEndsAtOnce();
    void peerThatStopsReadingIsTakenNoMore();
    void peerThatFloodsIsReadNoFurther();
    void pauseOutlastsAnIncompleteFrame();
};

void TestWebSocketCarrier::messagesAreReadAsOneStream()
{
    Link link;
    QVERIFY(link.up());
    const QByteArrayList frames = {
        frame(cmdLogin, {QStringLiteral("Bob_1")}),
        QByteArray(2, '\0'), // a block of size 0 is a frame too
        frame(cmdPublicMessage, {QString()}), largestFrame(),
        frame(cmdPrivateMessage, {QStringLiteral("a,b"), QString::fromUtf8("€😀")})};
    const int &readyReads = link.events.readyReads;
    for (const QByteArray &f : frames)
        link.client->sendBinaryMessage(f);
    QVERIFY(runUntil([&] { return link.carrier->unread() == frames.join().size(); }, 5000));
    // Told once for all that came while it was not read, and again once a read found nothing left.
    QTRY_COMPARE(readyReads, 1);
    QByteArray stream;
    QVERIFY(!readAll(*link.carrier, stream));
    QCOMPARE(stream, frames.join());
    link.client->sendBinaryMessage(frames.first());
    QTRY_COMPARE(readyReads, 2);
}

void TestWebSocketCarrier::streamIsSentFrameByFrame_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("a byte at a time") << 1;
    QTest::newRow("cut within headers and blocks") << 7;
    QTest::newRow("chunks of 64 KiB, several frames each") << 64 * 1024;
}

void TestWebSocketCarrier::streamIsSentFrameByFrame()
{
    QFETCH(int, piece);
    Link link;
    QVERIFY(link.up());
    QByteArrayList frames;
    for (int i = 0; i < 50; ++i)
        frames.append(frame(cmdPublicMessage, {QStringLiteral("user_%1").arg(i), QString(i, 'm')}));
    frames.insert(20, largestFrame());
    frames.insert(30, QByteArray(2, '\0'));
    const QByteArray stream = frames.join();
    qsizetype at = 0;
    QVERIFY(runUntil(
        [&] {
            while (at < stream.size()) {
                const qint64 taken = link.carrier->write(
                    stream.constData() + at, std::min<qint64>(piece, stream.size() - at));
                if (taken <= 0)
                    break; // it tells when it takes more
                at += taken;
            }
            return at == stream.size() && link.received.size() == frames.size();
        },
        10000));
    QCOMPARE(link.received, frames);
}

void TestWebSocketCarrier::messageThatIsNoFrameCloses_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("text");
    QTest::addColumn<int>("closeCode");
    const QByteArray login = frame(cmdLogin, {QStringLiteral("Bob_1")});
    QTest::newRow("one byte") << QByteArray(1, '\0') << false << 1007;
    QTest::newRow("a header whose block is missing") << QByteArray("\x00\x01", 2) << false << 1007;
    QTest::newRow("a frame cut short") << login.chopped(1) << false << 1007;
    QTest::newRow("a frame and a byte more") << login + 'x' << false << 1007;
    QTest::newRow("two frames") << login + login << false << 1007;
    QTest::newRow("a text message") << login << true << 1003;
    QTest::newRow("larger than any frame") << largestFrame() + 'x' << false << 1009;
}

void TestWebSocketCarrier::messageThatIsNoFrameCloses()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, text);
    QFETCH(int, closeCode);
    Link link;
    QVERIFY(link.up());
    const QByteArray before = frame(cmdPublicMessage, {QStringLiteral("before")});
    link.client->sendBinaryMessage(before);
    if (text)
        link.client->sendTextMessage(QString::fromLatin1(message));
    else
        link.client->sendBinaryMessage(message);
    link.client->sendBinaryMessage(frame(cmdPublicMessage, {QStringLiteral("after")}));
    QByteArray stream;
    QVERIFY(runUntil([&] { return readAll(*link.carrier, stream); }, 5000));
    // What came before is read; nothing after it.
    QCOMPARE(stream, before);
    QTRY_COMPARE(link.events.disconnects, 1);
    QCOMPARE(link.carrier->ending(), ConnectionSocket::Ending::Refused);
    QVERIFY(
        runUntil([&] { return link.client->state() == QAbstractSocket::UnconnectedState; }, 5000));
    QCOMPARE(int(link.client->closeCode()), closeCode);
    QVERIFY2(!link.client->closeReason().isEmpty(), "the close gives its reason");
    QVERIFY(link.client->closeReason().toUtf8().size() <= 123); // what a close frame holds
    QCOMPARE(link.carrier->write(before.constData(), before.size()), qint64(-1));
}

void TestWebSocketCarrier::closingOneLeavesTheOthers()
{
    Link bad;
    Link good;
    QVERIFY(bad.up() && good.up());
    bad.client->sendBinaryMessage("junk");
    QVERIFY(
        runUntil([&] { return bad.client->state() == QAbstractSocket::UnconnectedState; }, 5000));
    const QByteArray login = frame(cmdLogin, {QStringLiteral("Alice")});
    good.client->sendBinaryMessage(login);
    QByteArray stream;
    QVERIFY(runUntil(
        [&] {
            readAll(*good.carrier, stream);
            return stream == login;
        },
        5000));
    QCOMPARE(good.carrier->write(login.constData(), login.size()), qint64(login.size()));
    QVERIFY(runUntil([&] { return good.received == QByteArrayList{login}; }, 5000));
}

void TestWebSocketCarrier::serverClosesTellWhy_data()
{
    QTest::addColumn<int>("why"); // a ConnectionSocket::Closing, or -1: the carrier goes
    QTest::addColumn<int>("closeCode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("its end handled") << int(ConnectionSocket::Closing::Done) << 1000 << QString();
    QTest::newRow("no login in time")
        << int(ConnectionSocket::Closing::NoLogin) << 1008 << QStringLiteral("no login in time");
    QTest::newRow("stopped reading") << int(ConnectionSocket::Closing::SlowReader) << 1008
                                     << QStringLiteral("the page had stopped reading");
    QTest::newRow("the server stops") << -1 << 1001 << QStringLiteral("the server stops");
}

// What the page is told of a close of the server's.
void TestWebSocketCarrier::serverClosesTellWhy()
{
    QFETCH(int, why);
    QFETCH(int, closeCode);
    QFETCH(QString, reason);
    Link link;
    QVERIFY(link.up());
    const QByteArray last = frame(cmdPublicMessage, {QStringLiteral("last words")});
    QCOMPARE(link.carrier->write(last.constData(), last.size()), qint64(last.size()));
    if (why < 0) {
        link.carrier.reset();
    } else {
        link.carrier->close(ConnectionSocket::Closing(why));
        QVERIFY(link.carrier->isLost());
        // The input ends once the page has answered.
        QByteArray none;
        QVERIFY(runUntil([&] { return readAll(*link.carrier, none); }, 5000));
        QTRY_COMPARE(link.events.disconnects, 1);
    }
    QVERIFY(
        runUntil([&] { return link.client->state() == QAbstractSocket::UnconnectedState; }, 5000));
    QCOMPARE(link.received, QByteArrayList{last}); // what was written went first
    QCOMPARE(int(link.client->closeCode()), closeCode);
    QCOMPARE(link.client->closeReason(), reason);
}

void TestWebSocketCarrier::peerThatEndsIsReadToTheEnd()
{
    Link link;
    QVERIFY(link.up());
    const int &disconnects = link.events.disconnects;
    QByteArrayList frames;
    for (int i = 0; i < 20; ++i)
        frames.append(frame(cmdPublicMessage, {QString::number(i)}));
    for (const QByteArray &f : frames)
        link.client->sendBinaryMessage(f);
    link.client->close();
    QVERIFY(runUntil([&] { return link.carrier->isLost(); }, 5000));
    QVERIFY(!link.carrier->isWritable());
    QCOMPARE(disconnects, 0); // not before what was sent has been read
    QByteArray stream;
    QVERIFY(readAll(*link.carrier, stream));
    QCOMPARE(stream, frames.join());
    QTRY_COMPARE(disconnects, 1);
    QCOMPARE(link.carrier->read(stream.data(), 1), qint64(-1));
    QCOMPARE(link.carrier->ending(), ConnectionSocket::Ending::Closed);
}

void TestWebSocketCarrier::abortEndsAtOnce()
{
    Link link;
    QVERIFY(link.up());
    link.client->sendBinaryMessage(frame(cmdLogin, {QStringLiteral("Bob_1")}));
    QTRY_COMPARE(link.events.readyReads, 1);
    link.carrier->abort();
    char byte;
    QCOMPARE(link.carrier->read(&byte, 1), qint64(-1)); // what was held is dropped with it
    QTRY_COMPARE(link.events.disconnects, 1);
    QVERIFY(
        runUntil([&] { return link.client->state() == QAbstractSocket::UnconnectedState; }, 5000));
}

void TestWebSocketCarrier::peerThatStopsReadingIsTakenNoMore()
{
    Listener listener;
    ThreadClient client(listener.port());
    const std::unique_ptr<WebSocketCarrier> link = listener.next();
    QVERIFY(link);
    WebSocketCarrier &carrier = *link;
    SocketEvents events;
    carrier.setOwner(&events);
    client.hold();

    // Largest frames, written as a writer does, in pieces cut within them: until the carrier
    // takes no more.
    const QByteArray f = largestFrame();
    const auto writeMore = [&](qint64 at) {
        const qint64 inFrame = at % f.size();
        return carrier.write(f.constData() + inFrame, std::min<qint64>(50000, f.size() - inFrame));
    };
    qint64 taken = 0;
    bool failed = false;
    runUntil(
        [&] {
            const qint64 t = writeMore(taken);
            failed = failed || t < 0;
            taken += std::max<qint64>(t, 0);
            return false; // the whole time: the system's buffers fill meanwhile
        },
        1500);
    QVERIFY(!failed);
    // What the peer has not read stays with the writer, past what the system's buffers hold.
    QVERIFY2(taken < qint64(64) * 1024 * 1024, qPrintable(QString::number(taken)));
    QCOMPARE(writeMore(taken), qint64(0));
    runUntil([] { return false; }, 200);
    QCOMPARE(writeMore(taken), qint64(0));

    client.release();
    QTRY_VERIFY(events.readyWrites >= 1);
    // Every whole frame taken arrives; the carrier holds the start of the next one.
    QVERIFY(runUntil([&] { return client.messages() >= taken / f.size(); }, 10000));
    runUntil([] { return false; }, 200);
    QCOMPARE(client.messages(), taken / f.size());
}

void TestWebSocketCarrier::peerThatFloodsIsReadNoFurther()
{
    Listener listener;
    ThreadClient client(listener.port());
    const std::unique_ptr<WebSocketCarrier> link = listener.next();
    QVERIFY(link);
    WebSocketCarrier &carrier = *link;
    const QByteArray f = largestFrame();
    client.flood(f);

    // Unread, the input stops at the bound, and TCP holds the peer back: longer than the five
    // seconds after which QWebSocket gives up a frame that stays incomplete.
    QVERIFY(runUntil([&] { return carrier.isPaused(); }, 5000));
    runUntil([] { return false; }, 6500);
    QVERIFY(carrier.unread() <= WebSocketCarrier::maxUnread + WebSocketCarrier::readChunk);
    QVERIFY(!carrier.isLost());
    const qint64 sentWhilePaused = client.sent();
    runUntil([] { return false; }, 500);
    QCOMPARE(client.sent(), sentWhilePaused);

    // Read again, it takes everything the peer sent, in order.
    client.stopFlood();
    FrameSplitter frames;
    qint64 read = 0;
    bool same = true;
    QVERIFY(runUntil(
        [&] {
            QByteArray stream;
            readAll(carrier, stream);
            frames.append(stream);
            while (const std::optional<QByteArray> next = frames.next()) {
                same = same && *next == f;
                ++read;
            }
            return read == client.sent();
        },
        20000));
    QVERIFY(same);
    QVERIFY(!carrier.isPaused());
    QVERIFY(!carrier.isLost());
}

void TestWebSocketCarrier::pauseOutlastsAnIncompleteFrame()
{
    Listener listener;
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, listener.port());
    QVERIFY(peer.waitForConnected(5000));
    peer.write(
        QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n")
            .arg(listener.port())
            .toLatin1());
    const std::unique_ptr<WebSocketCarrier> link = listener.next();
    QVERIFY(link);
    WebSocketCarrier &carrier = *link;
    QByteArray answer;
    QVERIFY(runUntil(
        [&] {
            answer += peer.readAll();
            return answer.contains("101 Switching Protocols");
        },
        5000));

    // Just enough to stop reading, then the start of a frame, whose rest comes seven seconds
    // later: the connection outlasts the pause, and once read again it reads the rest.
    const QByteArray f = largestFrame();
    const int before = int(WebSocketCarrier::maxUnread / f.size()) + 1;
    const QByteArray small = frame(cmdLogin, {QStringLiteral("Bob_1")});
    const QByteArray last = clientMessage(small);
    peer.write(clientMessage(f).repeated(before));
    QVERIFY(runUntil([&] { return carrier.isPaused(); }, 5000));
    runUntil([] { return false; }, 100);
    peer.write(last.left(16));
    runUntil([] { return false; }, 7000);
    QVERIFY(!carrier.isLost());
    peer.write(last.mid(16));

    QByteArray stream;
    QVERIFY(runUntil(
        [&] {
            readAll(carrier, stream);
            return stream.size() >= before * f.size() + small.size();
        },
        10000));
    QCOMPARE(stream, f.repeated(before) + small);
    QVERIFY(!carrier.isLost());
}

QTEST_GUILESS_MAIN(TestWebSocketCarrier)
#include "tst_websocketcarrier.moc"
