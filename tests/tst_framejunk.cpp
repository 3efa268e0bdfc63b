/*
 * Checks that junk inside a block never puts the frame reader out of step with the stream.
 * StreamMaker appends junk and valid frames by turns to one byte array and notes in a parallel
 * list what should come out. The test sends the bytes through a loopback connection, collects what
 * readAllFrames hands on, and compares the two lists entry by entry. Both are in stream order, so
 * one frame lost, added or cut wrongly shows at its index.
 */
#include "commands.h"
#include "frame.h"
#include "frameparser.h"
#include "payloadreader.h"
#include "payloadtable.h"
#include "readframes.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// The junk lies within the blocks: the length in front of each is right, and so the start of the
// next frame can still be found.
enum class Junk
{
    RandomBytes,
    BrokenStrings,
    CodeOnly,
    UnassignedCode,
    EmptyBlocks,
    FullSize
};
Q_DECLARE_METATYPE(Junk)

// A frame as the reader should hand it on; for a valid frame, also the strings it was built from.
struct Expected
{
    quint8 code;
    // What follows the code byte, without the two length bytes and the code itself.
    QByteArray payload;
    bool valid = false;
    Direction direction = Direction::ToServer;
    QStringList strings;
};

// Makes junk blocks and valid frames from one seeded generator, so that every run sends the same.
class StreamMaker
{
public:
    // Every choice draws from this one generator, so an added, dropped or reordered draw changes
    // all of the stream after it.
    explicit StreamMaker(quint32 seed) : _random(seed) {}

    // Appends junk of the kind to wire and what the reader should hand on for it to expected.
    void addJunk(Junk kind, QByteArray &wire, QList<Expected> &expected)
    {
        // An empty block is a two-byte length of 0, here one to three in a row. With no code byte
        // there is nothing to expect, and block.at(0) below needs at least one byte.
        if (kind == Junk::EmptyBlocks) {
            wire.append(QByteArray(2, '\0').repeated(1 + below(3))); // nothing to hand on
            return;
        }
        const QByteArray block = junkBlock(kind);
        // The length goes high byte first and counts the code and payload but not itself: a block
        // of 300 bytes starts with 01 2c. It has 16 bits, so no block may exceed 65535 bytes.
        wire.append(char(block.size() >> 8)).append(char(block.size() & 0xff)).append(block);
        expected.append({quint8(block.at(0)), block.mid(1), false, Direction::ToServer, {}});
    }

    void addValidFrame(QByteArray &wire, QList<Expected> &expected)
    {
        static const quint8 toServer[] = {cmdLogin, cmdPublicMessage, cmdPrivateMessage};
        static const quint8 toClient[] = {cmdUserList,
                                          cmdUserJoined,
                                          cmdUserLeft,
                                          cmdPublicMessage,
                                          cmdPrivateMessage,
                                          cmdPublicServerMessage,
                                          cmdPrivateServerMessage,
                                          cmdLoginAccepted,
                                          cmdErrorNameInvalid,
                                          cmdErrorNameUsed};
        // The direction is drawn first because the two message codes stand in both lists, and
        // payloadStrings takes direction and code together. The bounds 3 and 10 below are the
        // lengths of the lists.
        const Direction direction = below(2) ? Direction::ToServer : Direction::ToClient;
        const quint8 code =
            direction == Direction::ToServer ? toServer[below(3)] : toClient[below(10)];
        QStringList strings;
        for (int i = 0; i < payloadStrings(direction, code); ++i)
            strings.append(text());
        const QByteArray frame = Frame::build(code, strings).value();
        wire.append(frame);
        // mid(3) drops the two length bytes and the code.
        expected.append({code, frame.mid(3), true, direction, strings});
    }

private:
    int below(int n) { return int(_random.bounded(n)); }

    QByteArray bytes(int size)
    {
        QByteArray result(size, Qt::Uninitialized);
        for (char &c : result)
            c = char(_random.bounded(256));
        return result;
    }

    // A string as a user might type it: null, empty, or a few characters of several scripts.
    QString text()
    {
        static const QString pieces[] = {"a",
                                         "Bob_1",
                                         ",",
                                         "\n",
                                         " ",
                                         QString::fromUtf8("\xc3\xa9"),
                                         QString::fromUtf8("\xf0\x9f\x98\x80"),
                                         QString(QChar(0))};
        if (below(10) == 0)
            return QString();
        // Starts empty but not null, so that drawing no pieces gives a string distinct from the
        // null one above. The test tells the two apart.
        QString s = QLatin1String("");
        for (int n = below(12); n > 0; --n)
            s += pieces[below(8)];
        return s;
    }

    // A byte count that no payload can satisfy, or one that breaks the string format.
    quint32 brokenCount()
    {
        // The first is odd, 1 to 199, which cannot be a whole number of two-byte characters. The
        // second is even but at least 2 * 64 = 128, more than the 39 bytes at most that junkBlock
        // puts after it. Both are drawn on each call, whichever entry is then picked.
        const quint32 counts[] = {quint32(2 * below(100) + 1), quint32(2 * (64 + below(64000))),
                                  0xfffffffe, 0x7fffffff, 0x80000000};
        return counts[below(5)];
    }

    // Returns the code byte and what follows it, without the length, and never an empty array.
    // EmptyBlocks must not get here: addJunk deals with it first.
    QByteArray junkBlock(Junk kind)
    {
        static const quint8 codes[] = {
            cmdLogin,         cmdUserList,         cmdUserJoined,          cmdUserLeft,
            cmdPublicMessage, cmdPrivateMessage,   cmdPublicServerMessage, cmdPrivateServerMessage,
            cmdLoginAccepted, cmdErrorNameInvalid, cmdErrorNameUsed};
        switch (kind) {
        case Junk::RandomBytes:
            return bytes(1 + below(300));
        case Junk::BrokenStrings: {
            // good strings, then a broken one or a count cut short, then anything
            QByteArray block(1, char(codes[below(11)]));
            for (int n = below(3); n > 0; --n)
                block.append(Frame::build(0, {text()})->mid(3));
            const quint32 count = brokenCount();
            const char header[] = {char(count >> 24), char(count >> 16), char(count >> 8),
                                   char(count)};
            // Keeps one to four bytes of the count. A count of 130 is 00 00 00 82; cut to two
            // bytes it leaves 00 00, and the random bytes after it, if there are enough, complete
            // the number.
            block.append(header, 1 + below(4));
            return block.append(bytes(below(40)));
        }
        case Junk::CodeOnly:
            return bytes(1);
        case Junk::UnassignedCode: {
            // well-formed strings under a code that no reader handles
            const auto code = quint8(10 + below(190));
            // mid(2) drops only the length, which addJunk writes anew, and keeps the code.
            return Frame::build(code, {text(), text()})->mid(2);
        }
        case Junk::FullSize:
            // From 64936 bytes up to 65535, the most that the length can state.
            return bytes(65535 - below(600));
        case Junk::EmptyBlocks:
            break;
        }
        Q_UNREACHABLE();
        return {};
    }

    QRandomGenerator _random;
};

class tst_FrameJunk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validFrameAfterJunk_data();
    void validFrameAfterJunk();
};

void tst_FrameJunk::initTestCase()
{
    // thousands of frames: their two debug lines each are covered by tst_protocol
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void tst_FrameJunk::validFrameAfterJunk_data()
{
    QTest::addColumn<Junk>("kind");
    QTest::addColumn<int>("count");

    QTest::newRow("random bytes under any code") << Junk::RandomBytes << 500;
    QTest::newRow("broken or cut string counts") << Junk::BrokenStrings << 500;
    QTest::newRow("a code with no payload") << Junk::CodeOnly << 300;
    QTest::newRow("strings under an unassigned code") << Junk::UnassignedCode << 300;
    QTest::newRow("empty blocks") << Junk::EmptyBlocks << 300;
    // Twenty of these already make about 1.3 MB.
    QTest::newRow("blocks of nearly 65535 bytes") << Junk::FullSize << 20;
}

// Each junk block is followed by a valid frame; the whole stream goes through one loopback
// connection in pieces of random size.
void tst_FrameJunk::validFrameAfterJunk()
{
    QFETCH(Junk, kind);
    QFETCH(int, count);

    // Each kind gets its own seed, so the rows differ from each other but repeat exactly from run
    // to run.
    StreamMaker maker(20240611 + quint32(kind));
    QByteArray wire;
    QList<Expected> expected;
    for (int i = 0; i < count; ++i) {
        maker.addJunk(kind, wire, expected);
        maker.addValidFrame(wire, expected);
    }

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(listener.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> receiver(listener.nextPendingConnection());
    // The listener is the parent of the sockets it hands out; without a parent, this one belongs
    // to the unique_ptr alone.
    receiver->setParent(nullptr);
    QVERIFY(sender.waitForConnected(5000));

    QList<QPair<quint8, QByteArray>> received;
    FrameParser parser;
    // Connected before the first write, so that no arrival goes unnoticed.
    connect(receiver.get(), &QTcpSocket::readyRead, this, [&] {
        readAllFrames(*receiver, parser, [&](quint8 code, const QByteArray &payload) {
            // Copies the bytes, so that the list keeps them whatever becomes of the buffer behind
            // payload.
            received.append({code, QByteArray(payload.constData(), payload.size())});
        });
    });

    QRandomGenerator cuts(7);
    // Pieces of 1 to 4096 bytes ignore the frame borders, so a cut can fall inside a length or a
    // string. The last piece may reach past the end; mid() then gives just what is left.
    for (qsizetype at = 0; at < wire.size();) {
        const qsizetype piece = 1 + cuts.bounded(4096);
        sender.write(wire.mid(at, piece));
        at += piece;
    }
    // The frames are read during this wait, which runs the event loop that readyRead needs.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), expected.size(), 15000);
    // The stream ends with a complete valid frame, so no byte may remain.
    QCOMPARE(receiver->bytesAvailable(), 0);

    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Expected &e = expected.at(i);
        const QByteArray context = "frame " + QByteArray::number(i) + ", code " +
                                   QByteArray::number(e.code) + ": " + e.payload.left(24).toHex();
        QVERIFY2(received.at(i).first == e.code, context);
        QVERIFY2(received.at(i).second == e.payload, context);
        // For junk it is enough that code and bytes came through unchanged; there are no strings
        // to compare.
        if (!e.valid)
            continue;
        PayloadReader strings(received.at(i).second);
        for (const QString &s : e.strings) {
            const QString read = strings.readString();
            // A null QString equals an empty one under ==, so isNull() is compared as well.
            QVERIFY2(read == s && read.isNull() == s.isNull(), context);
        }
    }
}

QTEST_GUILESS_MAIN(tst_FrameJunk)
#include "tst_framejunk.moc"
