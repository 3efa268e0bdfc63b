/*
 * Pins the chat protocol down to its bytes: frames built from strings are compared with hex dumps,
 * and byte streams sent through a real loopback connection are compared with what the reader hands
 * on. LoopbackPair is the bench for the reading half. Its send() writes to one socket, the event
 * loop fires readyRead on the other, and readAllFrames passes each complete frame to a callback
 * that appends a Received. The remaining tests call the name rule and the splitting of user lists
 * directly, without a socket. Most tests come as a _data function that fills a table and a
 * function that runs once for each row.
 */
#include "commands.h"
#include "frame.h"
#include "frameparser.h"
#include "names.h"
#include "payloadreader.h"
#include "readframes.h"
#include "userlist.h"
#include "wirebytes.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// What a reader handed on: the command code and the first two strings of its payload.
struct Received
{
    quint8 code;
    QString first;
    QString second;
    bool operator==(const Received &o) const
    {
        // QString's == treats null and empty as equal, but the wire does not: null is a count of
        // ffffffff, empty a count of 0. Without the isNull comparisons the rows for a null and an
        // empty first string could not be told apart.
        return code == o.code && first == o.first && second == o.second &&
               first.isNull() == o.first.isNull() && second.isNull() == o.second.isNull();
    }
};
// Both types travel through the test tables as QVariant values, which needs them declared as
// metatypes.
Q_DECLARE_METATYPE(Received)
Q_DECLARE_METATYPE(QList<Received>)

namespace QTest {
// Lets a failed comparison print the command code and both strings, with a null string shown as
// the word null rather than as nothing.
template <> char *toString(const Received &r)
{
    return toString(QStringLiteral("(%1, %2, %3)")
                        .arg(r.code)
                        .arg(r.first.isNull() ? QStringLiteral("null") : r.first)
                        .arg(r.second.isNull() ? QStringLiteral("null") : r.second));
}
} // namespace QTest

// A connected pair of sockets on loopback; the reader works on the receiving end.
class LoopbackPair
{
public:
    // Connects the pair; false where loopback will not.
    bool open()
    {
        QTcpServer listener;
        if (!listener.listen(QHostAddress::LocalHost))
            return false;
        // Only starts the connect; the blocking waits below complete it, the listening end first
        // and then this one, so open() needs no running event loop.
        sender.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!listener.waitForNewConnection(5000))
            return false;
        receiver.reset(listener.nextPendingConnection());
        // A pending connection is a child of its QTcpServer, and the listener dies when open()
        // returns. Without a parent the socket outlives it, and the unique_ptr is its only owner.
        receiver->setParent(nullptr);
        if (!sender.waitForConnected(5000))
            return false;
        // The receiver is also the context object, so the connection ends with it. The lambda
        // holds this, as consumed, parser and received have to last from one readyRead to the
        // next.
        QObject::connect(receiver.get(), &QTcpSocket::readyRead, [this] {
            const qint64 before = receiver->bytesAvailable();
            readAllFrames(*receiver, parser, [this](quint8 code, const QByteArray &payload) {
                PayloadReader strings(payload);
                // The first string is read before the append because each readString() moves on in
                // the payload. Where a string is absent or broken, the tables below expect null.
                const QString first = strings.readString();
                received.append({code, first, strings.readString()});
            });
            // What left the buffer during the call is what the reader took. With 22 bytes waiting
            // and 5 left behind, consumed grows by 17.
            consumed += before - receiver->bytesAvailable();
        });
        return true;
    }

    // Writes bytes and lets the event loop deliver them; false if they do not all arrive.
    bool send(const QByteArray &bytes)
    {
        // The total is taken before the write, so the wait is for exactly the new bytes. The wait
        // also runs the event loop, without which readyRead would not be delivered and no frame
        // read.
        const qint64 before = receivedBytes();
        sender.write(bytes);
        return sender.waitForBytesWritten(5000) &&
               QTest::qWaitFor([&] { return receivedBytes() == before + bytes.size(); }, 5000);
    }

    // The sum stays the same when the reader moves bytes out of the buffer, so send() can tell
    // arrival without knowing whether a frame was complete.
    qint64 receivedBytes() const { return consumed + receiver->bytesAvailable(); }

    QTcpSocket sender;
    std::unique_ptr<QTcpSocket> receiver;
    // One parser serves the whole connection, so a frame cut between two writes is carried on with
    // at the next readyRead.
    FrameParser parser;
    QList<Received> received;
    qint64 consumed = 0; // bytes the reader has taken out of the receiver's buffer
};

class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    void writesFrame_data();
    void writesFrame();
    void blockSizeLimit_data();
    void blockSizeLimit();
    void splitDelivery_data();
    void splitDelivery();
    void malformedBlock_data();
    void malformedBlock();
    void debugLines();
    void nameRule_data();
    void nameRule();
    void userListTexts_data();
    void userListTexts();
};

void tst_Protocol::writesFrame_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QStringList>("strings");
    QTest::addColumn<QByteArray>("wire");

    // The block size, 000f = 15, is the code (1), the byte count (4) and five UTF-16 characters
    // (10). A string's count is in bytes, so five characters give 0a.
    QTest::newRow("login Bob_1") << cmdLogin << QStringList{"Bob_1"}
                                 << hex("000f 01 0000000a 0042006f0062005f0031");
    // A null string is a count of ffffffff with no bytes after it, which makes the block 1 + 4 =
    // 5.
    QTest::newRow("nobody online: null list")
        << cmdUserList << QStringList{QString()} << hex("0005 02 ffffffff");
    QTest::newRow("name invalid") << cmdErrorNameInvalid << QStringList{} << hex("0001 c9");
    QTest::newRow("public relayed from Bob_1")
        << cmdPublicMessage << QStringList{"Bob_1", "Hi"}
        << hex("0017 05 0000000a 0042006f0062005f0031 00000004 00480069");
    QTest::newRow("empty string") << cmdPublicMessage << QStringList{""} << hex("0005 05 00000000");
    // Four UTF-8 bytes become one character of two UTF-16 units, d83d and de00. The count is
    // therefore 4 and the block 1 + 4 + 4 = 9.
    QTest::newRow("outside the BMP: a surrogate pair")
        << cmdPublicMessage << QStringList{QString::fromUtf8("\xF0\x9F\x98\x80")}
        << hex("0009 05 00000004 d83dde00");
    QTest::newRow("name used") << cmdErrorNameUsed << QStringList{} << hex("0001 ca");
}

void tst_Protocol::writesFrame()
{
    QFETCH(quint8, code);
    QFETCH(QStringList, strings);
    QFETCH(QByteArray, wire);
    // The two bytes of the size field do not count themselves.
    QCOMPARE(Frame::blockSize(strings), wire.size() - 2);
    QCOMPARE(Frame::build(code, strings), std::optional<QByteArray>(wire));
}

void tst_Protocol::blockSizeLimit_data()
{
    QTest::addColumn<QStringList>("strings");
    QTest::addColumn<bool>("fits");

    // code (1) + count (4) + 2 * 32765 = 65535; one more character is 65537.
    QTest::newRow("block of 65535") << QStringList{QString(32765, 'x')} << true;
    QTest::newRow("block of 65537") << QStringList{QString(32766, 'x')} << false;
    // two strings: 1 + 4 + 2 + 4 + 2 * 32762 = 65535; one byte pair more is 65537.
    QTest::newRow("two strings, 65535") << QStringList{"a", QString(32762, 'x')} << true;
    QTest::newRow("two strings, 65537") << QStringList{"ab", QString(32762, 'x')} << false;
}

void tst_Protocol::blockSizeLimit()
{
    QFETCH(QStringList, strings);
    QFETCH(bool, fits);

    const std::optional<QByteArray> built = Frame::build(cmdPublicMessage, strings);
    // A block too large for the 16-bit size field gives no frame at all, not a shortened one.
    QCOMPARE(built.has_value(), fits);
    if (fits) {
        // Both fitting rows fill the block to its last byte, so one size and one header, ffff and
        // code 05, hold for either.
        QCOMPARE(built->size(), 2 + 65535);
        QCOMPARE(built->left(3), hex("ffff 05"));
    }
}

void tst_Protocol::splitDelivery_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<Received>>("expected");
    // frames handed on after each piece, counted from the start
    QTest::addColumn<QList<int>>("countAfterPiece");

    const QByteArray login = frame(cmdLogin, {"Bob_1"});
    const QByteArray hi = frame(cmdPublicMessage, {"Bob_1", "Hi"});
    const Received loginBob{cmdLogin, "Bob_1", QString()};
    const Received hiBob{cmdPublicMessage, "Bob_1", "Hi"};

    // The size field itself is cut in half here: after one byte not even the length of the block
    // is known.
    QTest::newRow("header split across two writes")
        << QList<QByteArray>{login.left(1), login.mid(1)} << QList<Received>{loginBob}
        << QList<int>{0, 1};
    QTest::newRow("header alone, then the block") << QList<QByteArray>{login.left(2), login.mid(2)}
                                                  << QList<Received>{loginBob} << QList<int>{0, 1};

    QList<QByteArray> bytes;
    QList<int> counts;
    for (char c : hi) {
        bytes.append(QByteArray(1, c));
        // The piece is already appended when the sizes are compared, so the last piece alone
        // counts 1: for this frame of 25 bytes, 24 zeros and then a 1.
        counts.append(bytes.size() == hi.size() ? 1 : 0);
    }
    QTest::newRow("block byte by byte") << bytes << QList<Received>{hiBob} << counts;

    // All four frames may arrive with a single readyRead, so the reader has to go on until no
    // complete frame is left.
    QTest::newRow("several frames in one write")
        << QList<QByteArray>{login + hi + frame(cmdErrorNameUsed) + hi}
        << QList<Received>{loginBob, hiBob, {cmdErrorNameUsed, {}, {}}, hiBob} << QList<int>{4};
    // The first write ends five bytes into the second frame: its size, its code and half of the
    // first string's count. The counts are running totals, hence 1 and then 2.
    QTest::newRow("one frame and the start of the next")
        << QList<QByteArray>{login + hi.left(5), hi.mid(5)} << QList<Received>{loginBob, hiBob}
        << QList<int>{1, 2};
}

void tst_Protocol::splitDelivery()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<Received>, expected);
    QFETCH(QList<int>, countAfterPiece);

    LoopbackPair pair;
    QVERIFY(pair.open());
    for (int i = 0; i < pieces.size(); ++i) {
        QVERIFY(pair.send(pieces.at(i)));
        // send() returns once the bytes have arrived and the event loop has run the reader, so the
        // count can be compared without another wait.
        QCOMPARE(pair.received.size(), countAfterPiece.at(i));
    }
    QCOMPARE(pair.received, expected);
    QCOMPARE(pair.receiver->bytesAvailable(), 0);
}

void tst_Protocol::malformedBlock_data()
{
    QTest::addColumn<QByteArray>("junk");
    QTest::addColumn<QList<Received>>("expected");

    // A code that no command has is still handed on with its strings; the reader does not judge
    // codes.
    QTest::newRow("unknown code with a payload")
        << hex("0009 63 00000004 00480069") << QList<Received>{{0x63, "Hi", QString()}};
    // The block is 1 + 4 + 2 + 4 = 11 bytes. The last four would be the count of a second string,
    // 0x01020304, with nothing behind it, so that string stays null.
    QTest::newRow("extra trailing bytes")
        << hex("000b 01 00000002 0041 01020304") << QList<Received>{{cmdLogin, "A", QString()}};
    // The count says 16 bytes where the block has 2 left. The string is null, and the bytes of the
    // following frame are not drawn in to fill it.
    QTest::newRow("string past its block")
        << hex("0007 05 00000010 0041") << QList<Received>{{cmdPublicMessage, {}, {}}};
    QTest::newRow("second string past its block")
        << hex("000d 06 00000002 0041 00000008 0042")
        << QList<Received>{{cmdPrivateMessage, "A", QString()}};
    // Three bytes are no whole number of UTF-16 units, so the string is null although all three
    // are there.
    QTest::newRow("odd byte count")
        << hex("0008 05 00000003 004100") << QList<Received>{{cmdPublicMessage, {}, {}}};
    QTest::newRow("null string, then one") << hex("000d 06 ffffffff 00000004 00480069")
                                           << QList<Received>{{cmdPrivateMessage, QString(), "Hi"}};
    QTest::newRow("empty string, then one") << hex("000d 06 00000000 00000004 00480069")
                                            << QList<Received>{{cmdPrivateMessage, "", "Hi"}};
    QTest::newRow("count cut short") << hex("0003 05 0000") << QList<Received>{{5, {}, {}}};
    // A block of size 0 has no room even for a code, so nothing is handed on for it.
    QTest::newRow("block size 0") << hex("0000") << QList<Received>{};
    QTest::newRow("two empty blocks") << hex("0000 0000") << QList<Received>{};
}

void tst_Protocol::malformedBlock()
{
    QFETCH(QByteArray, junk);
    QFETCH(QList<Received>, expected);

    const QByteArray good = frame(cmdPublicMessage, {"Bob_1", "Hi"});
    LoopbackPair pair;
    QVERIFY(pair.open());
    // The good frame behind the junk shows that the block size alone decides where the next frame
    // starts, however broken the strings inside are.
    QVERIFY(pair.send(junk + good));
    expected.append({cmdPublicMessage, "Bob_1", "Hi"});
    QCOMPARE(pair.received, expected);

    // and the same bytes in two pieces, cut inside the junk
    LoopbackPair split;
    QVERIFY(split.open());
    QVERIFY(split.send(junk.left(junk.size() / 2)));
    QVERIFY(split.send(junk.mid(junk.size() / 2) + good));
    QCOMPARE(split.received, expected);
}

void tst_Protocol::debugLines()
{
    LoopbackPair pair;
    QVERIFY(pair.open());
    // A message announced with ignoreMessage fails the test if it does not come, so these are
    // checks, and they must stand before the send. The blocks are 1 byte for a bare code and 1 + 4
    // + 10 = 15 for the login.
    QTest::ignoreMessage(QtDebugMsg, "_blockSize now  1");
    QTest::ignoreMessage(QtDebugMsg, "Received command  201");
    QTest::ignoreMessage(QtDebugMsg, "_blockSize now  15");
    QTest::ignoreMessage(QtDebugMsg, "Received command  1");
    QVERIFY(pair.send(frame(cmdErrorNameInvalid) + frame(cmdLogin, {"Bob_1"})));
    QCOMPARE(pair.received.size(), 2);
}

void tst_Protocol::nameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("4 characters") << "abcd" << false;
    QTest::newRow("5 characters") << "abcde" << true;
    QTest::newRow("20 characters") << "Abcdefghij0123456789" << true;
    QTest::newRow("21 characters") << "Abcdefghij0123456789_" << false;
    QTest::newRow("five underscores") << "_____" << true;
    QTest::newRow("empty") << "" << false;
    // This and the next rows have a length within 5 to 20, so only the character in question can
    // refuse the name.
    QTest::newRow("space") << "bob 12" << false;
    QTest::newRow("comma") << "bob,12" << false;
    QTest::newRow("hyphen") << "bob-12" << false;
    QTest::newRow("dot") << "bob.12" << false;
    // The name a connection carries before its login must not be one that a user can take.
    QTest::newRow("placeholder") << ".Unknown" << false;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the b, 1 and 2 would belong to it.
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("b\xC3\xB6"
                                                           "b12")
                                      << false;
    // In a regular expression $ also matches before a final newline, so a rule written with it
    // would let this name through.
    QTest::newRow("trailing newline") << "bob12\n" << false;
}

void tst_Protocol::nameRule()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(Names::isValid(name), valid);
}

void tst_Protocol::userListTexts_data()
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
    // 32759 characters, a comma and 5 more make 32765, the most a block holds; the 6 characters of
    // the next row make 32766.
    QTest::newRow("exactly full") << (names(1560, 20) << "n_ab5") << QList<int>{1561};
    QTest::newRow("one character over") << (names(1560, 20) << "n_abc6") << QList<int>{1560, 1};
    // 4681 names of 6 characters take 32766 characters: the last one moves on.
    QTest::newRow("short names") << names(10000, 6) << QList<int>{4680, 4680, 640};
}

void tst_Protocol::userListTexts()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, namesPerText);

    // The leading :: is needed because the test function of the same name hides the free function.
    const QStringList texts = ::userListTexts(names);
    QStringList joined;
    QList<int> counts;
    for (const QString &text : texts) {
        QVERIFY(Frame::build(cmdUserList, {text}).has_value()); // within the block size limit
        // Splitting an empty string gives one empty part, so a null text is counted as no names by
        // hand.
        const QStringList parts = text.isNull() ? QStringList() : text.split(QLatin1Char(','));
        counts.append(int(parts.size()));
        joined += parts;
    }
    QCOMPARE(counts, namesPerText);
    QCOMPARE(joined, names); // whole names, in order
    if (names.isEmpty())
        QVERIFY(texts.first().isNull()); // as the wire has it for a user alone
}

// No widgets are used, so an application object without a GUI is enough for the sockets and their
// event loop.
QTEST_GUILESS_MAIN(tst_Protocol)
#include "tst_protocol.moc"
