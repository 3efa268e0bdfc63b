#include "commands.h"
#include "loadsupport.h"
#include "manyconnections.h"
#include "myserver.h"
#include "payloadreader.h"
#include "wirebytes.h"

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace {

// Counts the server's "_blockSize now" trace lines, one per frame it has read, and keeps the
// rest of the debug output out of the test's log.
std::atomic<int> framesRead{0};
QtMessageHandler previousHandler = nullptr;

void countFramesRead(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
    else if (message.startsWith(QLatin1String("_blockSize now")))
        ++framesRead;
}

// How fast a reader reads: at most bytes every ms; none: as fast as it can.
struct Pace
{
    int bytes = 0;
    int ms = 0;
};

// Users that read what the server sends as fast as a thread can, or at a pace, each on a plain
// socket, with no trace lines of their own. Each frame they receive goes to onFrame, in their
// thread.
class ThreadReaders
{
public:
    // reader: the index of its name; frame: valid during the call only.
    using OnFrame = std::function<void(int reader, const QByteArray &frame)>;

    ThreadReaders(quint16 port, const QStringList &names, OnFrame onFrame, int receiveBuffer = 0,
                  Pace pace = {})
        : _onFrame(std::move(onFrame)), _readers(size_t(names.size())), _pace(pace)
    {
        for (int i = 0; i < names.size(); ++i) {
            _readers[size_t(i)].peer = std::make_unique<PosixPeer>(port, receiveBuffer);
            _readers[size_t(i)].peer->send(frame(cmdLogin, {names.at(i)}));
        }
        _thread = std::thread([this] { run(); });
    }
    ~ThreadReaders()
    {
        _stop = true;
        _thread.join();
    }
    ThreadReaders(const ThreadReaders &) = delete;
    ThreadReaders &operator=(const ThreadReaders &) = delete;

    bool send(int reader, const QByteArray &bytes)
    {
        return _readers[size_t(reader)].peer->send(bytes);
    }

    PosixPeer &peer(int reader) { return *_readers[size_t(reader)].peer; }

    // Readers whose connection the server has closed.
    int closed() const
    {
        return int(std::count_if(_readers.begin(), _readers.end(),
                                 [](const Reader &r) { return r.closed.load(); }));
    }

private:
    struct Reader
    {
        std::unique_ptr<PosixPeer> peer;
        QByteArray pending;
        std::atomic<bool> closed{false};
    };

    void run()
    {
        std::vector<pollfd> fds;
        for (const Reader &r : _readers)
            fds.push_back({r.peer->descriptor(), POLLIN, 0});
        char chunk[65536];
        const size_t share = _pace.bytes > 0 ? size_t(_pace.bytes) : sizeof chunk;
        while (!_stop) {
            if (_pace.ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(_pace.ms));
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                const ssize_t got = ::recv(fds[i].fd, chunk, share, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    _readers[i].closed = true;
                    fds[i].fd = -fds[i].fd - 1; // poll() passes over it from now on
                    continue;
                }
                if (got > 0)
                    take(int(i), chunk, got);
            }
        }
    }

    void take(int reader, const char *bytes, ssize_t size)
    {
        QByteArray &pending = _readers[size_t(reader)].pending;
        pending.append(bytes, size);
        qsizetype at = 0;
        while (pending.size() - at >= 2) {
            const qsizetype length = 2 + (uchar(pending.at(at)) << 8 | uchar(pending.at(at + 1)));
            if (pending.size() - at < length)
                break;
            _onFrame(reader, QByteArray::fromRawData(pending.constData() + at, length));
            at += length;
        }
        pending.remove(0, at);
    }

    OnFrame _onFrame;
    std::vector<Reader> _readers;
    Pace _pace;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Sends bytes from a thread of its own, as a peer whose kernel buffer they overflow has to. If
// the test ends early, the connection is shut, which ends the send.
class SendInThread
{
public:
    SendInThread(PosixPeer &peer, const QByteArray &bytes)
        : _peer(peer), _thread([this, bytes] { _sent = _peer.send(bytes); })
    {}
    ~SendInThread()
    {
        ::shutdown(_peer.descriptor(), SHUT_RDWR);
        _thread.join();
    }
    SendInThread(const SendInThread &) = delete;
    SendInThread &operator=(const SendInThread &) = delete;

    bool sent() const { return _sent; }

private:
    PosixPeer &_peer;
    std::atomic<bool> _sent{false};
    std::thread _thread;
};

// Writes each peer's bytes from a thread of its own, a piece of each in turn, all but their last
// bytes first: then those, so that what they send completes at about the same time. If the test
// ends early, the connections are shut.
class SendAllInThread
{
public:
    explicit SendAllInThread(std::vector<std::pair<PosixPeer *, QByteArray>> sends)
        : _sends(std::move(sends)), _thread([this] { run(); })
    {}
    ~SendAllInThread()
    {
        for (const auto &send : _sends)
            ::shutdown(send.first->descriptor(), SHUT_RDWR);
        _thread.join();
    }
    SendAllInThread(const SendAllInThread &) = delete;
    SendAllInThread &operator=(const SendAllInThread &) = delete;

    bool sent() const { return _sent; }

private:
    void run()
    {
        std::vector<qsizetype> done(_sends.size(), 0);
        // Up to what, for each peer, it writes in the first round and in the second.
        for (const qsizetype held : {qsizetype(1), qsizetype(0)}) {
            for (bool left = true; left;) {
                left = false;
                for (size_t i = 0; i < _sends.size(); ++i) {
                    const QByteArray &bytes = _sends[i].second;
                    const qsizetype end = std::max<qsizetype>(bytes.size() - held, 0);
                    if (done[i] >= end)
                        continue;
                    const ssize_t sent =
                        ::send(_sends[i].first->descriptor(), bytes.constData() + done[i],
                               size_t(std::min<qsizetype>(end - done[i], 4096)),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (sent < 0 && errno != EAGAIN && errno != EINTR)
                        return; // shut, or refused: not all sent
                    done[i] += std::max<ssize_t>(sent, 0);
                    left = left || done[i] < end;
                }
                if (left)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        _sent = true;
    }

    std::vector<std::pair<PosixPeer *, QByteArray>> _sends;
    std::atomic<bool> _sent{false};
    std::thread _thread;
};

} // namespace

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
    std::unique_ptr<MyServer> _server;
};

void tst_Fairness::initTestCase()
{
    raiseOpenFileLimit(); // a few hundred readers
    previousHandler = qInstallMessageHandler(countFramesRead);
}

void tst_Fairness::init()
{
    framesRead = 0;
    _server = std::make_unique<MyServer>(nullptr, nullptr);
    QVERIFY(_server->startServer(QHostAddress::LocalHost, 0));
}

void tst_Fairness::cleanup()
{
    _server.reset();
}

void tst_Fairness::burstReachesEveryReader_data()
{
    QTest::addColumn<int>("readers");
    QTest::newRow("2 readers") << 2;
    QTest::newRow("200 readers") << 200;
}

// 150,000 one-character messages in one write: 1.35 MB in, 4.35 MB out to every reader. Each
// reader that reads gets all of it, in order, and nobody is dropped as a slow reader.
void tst_Fairness::burstReachesEveryReader()
{
    QFETCH(int, readers);
    const int messages = 150000;
    QList<QByteArray> texts;
    QList<QByteArray> relayed;
    for (char c = 'a'; c <= 'z'; ++c) {
        texts.append(frame(cmdPublicMessage, {QString(QLatin1Char(c))}));
        relayed.append(frame(cmdPublicMessage, {"burster1", QString(QLatin1Char(c))}));
    }
    QByteArray burst;
    for (int i = 0; i < messages; ++i)
        burst += texts.at(i % texts.size());
    QCOMPARE(burst.size(), 9 * messages);

    // Each reader's public messages, compared with the burst's cycle as they arrive.
    std::vector<std::atomic<int>> got(static_cast<size_t>(readers));
    std::atomic<int> outOfOrder{0};
    QStringList names;
    for (int i = 0; i < readers; ++i)
        names.append(QStringLiteral("reader_%1").arg(i, 3, 10, QLatin1Char('0')));
    ThreadReaders fast(_server->serverPort(), names, [&](int reader, const QByteArray &f) {
        if (f.at(2) != char(cmdPublicMessage))
            return;
        std::atomic<int> &count = got[size_t(reader)];
        outOfOrder += f != relayed.at(count % relayed.size());
        ++count;
    });
    const auto complete = [&] {
        return int(std::count_if(got.begin(), got.end(),
                                 [&](const std::atomic<int> &n) { return n == messages; }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(_server->onlineUserNames().size(), readers, 20000);
    PosixPeer burster(_server->serverPort());
    QVERIFY(burster.send(frame(cmdLogin, {"burster1"})));
    QTRY_COMPARE(_server->onlineUserNames().size(), readers + 1);

    const SendInThread sender(burster, burst);
    runUntil([&] { return complete() == readers || fast.closed() > 0 || outOfOrder > 0; }, 240000);
    QVERIFY(sender.sent());
    QCOMPARE(fast.closed(), 0);
    QCOMPARE(outOfOrder.load(), 0);
    QCOMPARE(complete(), readers);
    QCOMPARE(_server->onlineUserNames().size(), readers + 1);
}

void tst_Fairness::honestPairGoesOnDuringFlood_data()
{
    QTest::addColumn<QByteArray>("login"); // the flooder's, before its flood; empty: none
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<int>("frames");

    const auto repeated = [](const QByteArray &bytes, int times) {
        QByteArray all;
        all.reserve(bytes.size() * times);
        for (int i = 0; i < times; ++i)
            all += bytes;
        return all;
    };
    QTest::newRow("empty blocks") << QByteArray() << repeated(hex("0000"), 200000) << 200000;
    QTest::newRow("unassigned code") << QByteArray() << repeated(hex("0001 63"), 200000) << 200000;
    QTest::newRow("refused logins from a connection not logged in")
        << QByteArray() << repeated(frame(cmdLogin, {"no"}), 100000) << 100000;
    QTest::newRow("messages of the largest size")
        << frame(cmdLogin, {"flooder1"})
        << repeated(frame(cmdPublicMessage, {QString(32743, QLatin1Char('x'))}), 60) << 60;
}

// While one connection floods, a message from one honest user to another gets through between
// the flood's frames: it arrives while most of the flood is still unread.
void tst_Fairness::honestPairGoesOnDuringFlood()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, flood);
    QFETCH(int, frames);

    // alice and bob read in a thread, so that the only trace lines are the server's.
    const QByteArray question = frame(cmdPublicMessage, {"alice_01", "still there?"});
    const QByteArray after = frame(cmdPublicMessage, {"alice_01", "and after"});
    std::atomic<int> readWhenItArrived{-1};
    std::atomic<int> questions{0};
    std::atomic<int> afters{0};
    std::atomic<int> before{0};
    ThreadReaders pair(_server->serverPort(), {"alice_01", "bob_0002"},
                       [&](int reader, const QByteArray &f) {
                           if (reader == 1 && f == question && questions++ == 0)
                               readWhenItArrived = framesRead - before;
                           afters += reader == 1 && f == after;
                       });
    QTRY_COMPARE(_server->onlineUserNames().size(), 2);

    PosixPeer flooder(_server->serverPort());
    if (!login.isEmpty()) {
        QVERIFY(flooder.send(login));
        QTRY_COMPARE(_server->onlineUserNames().size(), 3);
    }
    before = framesRead.load();

    const SendInThread sender(flooder, flood);
    // Once the server has begun on the flood, alice sends.
    QVERIFY(runUntil([&] { return framesRead > before; }, 10000));
    QVERIFY(pair.send(0, frame(cmdPublicMessage, {"still there?"})));
    QVERIFY(runUntil([&] { return readWhenItArrived >= 0; }, 30000));
    QVERIFY2(readWhenItArrived < frames / 2,
             qPrintable(QStringLiteral("it arrived after %1 of the flood's %2 frames")
                            .arg(readWhenItArrived)
                            .arg(frames)));

    // The flood is read to its end, and nobody is cut off.
    runUntil([&] { return framesRead - before == frames + 1; }, 60000);
    QCOMPARE(framesRead - before, frames + 1);
    QVERIFY(sender.sent());
    QCOMPARE(_server->onlineUserNames().size(), login.isEmpty() ? 2 : 3);
    QVERIFY(pair.send(0, frame(cmdPublicMessage, {"and after"})));
    QVERIFY(runUntil([&] { return afters > 0; }, 10000));
    QCOMPARE(questions.load(), 1);
    QCOMPARE(pair.closed(), 0);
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

    QStringList readerNames;
    for (int i = 0; i < readers; ++i)
        readerNames.append(QStringLiteral("reader_%1").arg(i));
    QStringList senderNames;
    for (int i = 0; i < senders; ++i)
        senderNames.append(QStringLiteral("sender_%1").arg(i, 3, 10, QLatin1Char('0')));
    const auto text = [](int message) {
        return QString::number(message).leftJustified(32000, QLatin1Char('x'));
    };

    // What each reader got from each sender: the number of its messages, which come in order.
    std::vector<std::atomic<int>> got(size_t(readers) * size_t(senders)); // [reader][sender]
    std::atomic<int> wrong{0};
    ThreadReaders reading(_server->serverPort(), readerNames,
                          [&](int reader, const QByteArray &f) {
                              if (f.at(2) != char(cmdPrivateMessage))
                                  return;
                              PayloadReader in(f.mid(3));
                              const int sender = int(senderNames.indexOf(in.readString()));
                              if (sender < 0) {
                                  ++wrong;
                                  return;
                              }
                              std::atomic<int> &count =
                                  got[size_t(reader) * size_t(senders) + size_t(sender)];
                              wrong += in.readString() != text(count);
                              ++count;
                          },
                          64 * 1024, {paceBytes, paceBytes > 0 ? 2 : 0});
    ThreadReaders sending(_server->serverPort(), senderNames, [](int, const QByteArray &) {});
    QTRY_COMPARE_WITH_TIMEOUT(_server->onlineUserNames().size(), readers + senders, 20000);

    const QString to = readerNames.join(QLatin1Char(','));
    std::vector<std::pair<PosixPeer *, QByteArray>> sends;
    for (int s = 0; s < senders; ++s) {
        QByteArray bytes;
        for (int m = 0; m < messages; ++m)
            bytes += frame(cmdPrivateMessage, {to, text(m)});
        sends.emplace_back(&sending.peer(s), bytes);
    }
    const auto complete = [&] {
        return std::all_of(got.begin(), got.end(),
                           [&](const std::atomic<int> &count) { return count == messages; });
    };
    const SendAllInThread sender(std::move(sends));
    runUntil([&] { return complete() || reading.closed() > 0 || wrong > 0; }, 60000);
    QVERIFY(sender.sent());
    QCOMPARE(reading.closed(), 0);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(complete());
    QCOMPARE(sending.closed(), 0);
    QCOMPARE(_server->onlineUserNames().size(), readers + senders);
}

QTEST_MAIN(tst_Fairness)
#include "tst_fairness.moc"
