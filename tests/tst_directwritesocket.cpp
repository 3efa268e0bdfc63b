// DirectWriteSocket on loopback: what is written reaches the peer whole and in order, whether the
// system takes it at once or not; what is written before a close still goes, what is written
// before an abort does not; a Batch sends as it ends.
#include "directwritesocket.h"
#include "rununtil.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// The server's end of one connection, accepted as a DirectWriteSocket, and the peer's.
struct Connection
{
    std::unique_ptr<DirectWriteSocket> socket;
    std::unique_ptr<QTcpSocket> peer;
};

class Listener : public QTcpServer
{
public:
    std::unique_ptr<DirectWriteSocket> accepted;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        accepted = std::make_unique<DirectWriteSocket>();
        accepted->setSocketDescriptor(descriptor);
    }
};

Connection connection()
{
    Listener listener;
    Connection made;
    if (!listener.listen(QHostAddress::LocalHost))
        return made;
    made.peer = std::make_unique<QTcpSocket>();
    made.peer->connectToHost(QHostAddress::LocalHost, listener.serverPort());
    if (listener.waitForNewConnection(5000))
        made.socket = std::move(listener.accepted);
    return made;
}

// The bytes 0, 1, ... 250, 0, 1, ...: a shift anywhere shows.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Reads what peer receives into received until its connection has closed; whether it did within
// 10 s.
bool readUntilClosed(QTcpSocket &peer, QByteArray &received)
{
    const bool closed = runUntil(
        [&] {
            received += peer.readAll();
            return peer.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    received += peer.readAll();
    return closed;
}

} // namespace

class TestDirectWriteSocket : public QObject
{
    Q_OBJECT

private slots:
    void writesArriveWholeAndInOrder_data();
    void writesArriveWholeAndInOrder();
    void closingSendsWhatIsWritten_data();
    void closingSendsWhatIsWritten();
    void abortDropsWhatIsWritten();
    void batchSendsAsItEnds();
};

void TestDirectWriteSocket::writesArriveWholeAndInOrder_data()
{
    QTest::addColumn<qsizetype>("writeSize");
    QTest::addColumn<int>("writes");
    QTest::addColumn<bool>("peerReadsLate");
    QTest::newRow("small writes of one pass") << qsizetype(7) << 1000 << false;
    // Far more than the system holds for a peer that does not read: the rest waits in
    // QTcpSocket, and what is written meanwhile after it.
    QTest::newRow("more than the system takes") << qsizetype(64 * 1024) << 256 << true;
}

void TestDirectWriteSocket::writesArriveWholeAndInOrder()
{
    QFETCH(qsizetype, writeSize);
    QFETCH(int, writes);
    QFETCH(bool, peerReadsLate);
    Connection c = connection();
    QVERIFY(c.socket && c.peer);
    c.socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    if (peerReadsLate)
        c.peer->setReadBufferSize(16); // it takes no more from the system for now
    const QByteArray sent = pattern(writeSize * writes);
    qint64 reported = 0;
    connect(c.socket.get(), &QIODevice::bytesWritten, this, [&](qint64 n) { reported += n; });
    for (int i = 0; i < writes / 2; ++i)
        QCOMPARE(c.socket->write(sent.constData() + i * writeSize, writeSize), writeSize);
    QCOMPARE(c.socket->bytesToWrite(), writeSize * (writes / 2));
    if (peerReadsLate) {
        runUntil([] { return false; }, 50); // the system fills up
        QVERIFY(c.socket->bytesToWrite() > 0);
    }
    for (int i = writes / 2; i < writes; ++i)
        QCOMPARE(c.socket->write(sent.constData() + i * writeSize, writeSize), writeSize);
    c.peer->setReadBufferSize(0);
    QByteArray received;
    QVERIFY(runUntil(
        [&] {
            received += c.peer->readAll();
            return received.size() >= sent.size() && c.socket->bytesToWrite() == 0;
        },
        20000));
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
    QCOMPARE(reported, sent.size());
}

void TestDirectWriteSocket::closingSendsWhatIsWritten_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("disconnectFromHost()") << false;
    QTest::newRow("close()") << true;
}

void TestDirectWriteSocket::closingSendsWhatIsWritten()
{
    QFETCH(bool, close);
    Connection c = connection();
    QVERIFY(c.socket && c.peer);
    const QByteArray sent = pattern(100000);
    c.socket->write(sent.left(10));
    c.socket->write(sent.mid(10)); // within the same pass: nothing has gone yet
    if (close)
        c.socket->close();
    else
        c.socket->disconnectFromHost();
    QByteArray received;
    QVERIFY(readUntilClosed(*c.peer, received));
    QVERIFY(received == sent);
}

void TestDirectWriteSocket::abortDropsWhatIsWritten()
{
    Connection c = connection();
    QVERIFY(c.socket && c.peer);
    c.socket->write(pattern(1000));
    c.socket->abort();
    QCOMPARE(c.socket->state(), QAbstractSocket::UnconnectedState);
    QByteArray received;
    QVERIFY(readUntilClosed(*c.peer, received));
    QCOMPARE(received.size(), 0);
}

void TestDirectWriteSocket::batchSendsAsItEnds()
{
    Connection c = connection();
    QVERIFY(c.socket && c.peer);
    const QByteArray sent = pattern(3000);
    {
        const DirectWriteSocket::Batch batch;
        c.socket->write(sent.left(1000));
        {
            const DirectWriteSocket::Batch inner; // its end sends nothing: the outer one's does
            c.socket->write(sent.mid(1000, 1000));
        }
        QCOMPARE(c.socket->bytesToWrite(), 2000);
        c.socket->write(sent.mid(2000));
    }
    QCOMPARE(c.socket->bytesToWrite(), 0);
    // Without the event loop of the socket's thread: what arrives was sent by the batch's end.
    QByteArray received;
    while (received.size() < sent.size() && c.peer->waitForReadyRead(5000))
        received += c.peer->readAll();
    QVERIFY(received == sent);
}

QTEST_GUILESS_MAIN(TestDirectWriteSocket)
#include "tst_directwritesocket.moc"
