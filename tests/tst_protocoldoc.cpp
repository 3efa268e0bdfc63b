/*
 * Loads the protocol document once, before the tests run, and turns its table rows into test rows.
 * The _data functions find a table by its heading and parse the cells into codes, strings and
 * bytes; their partners build frames from these or read the bytes back through readAll, and
 * compare. Cells are picked by position, so this code relies on the order of the columns in the
 * document.
 */
#include "commands.h"
#include "frame.h"
#include "frameparser.h"
#include "payloadreader.h"
#include "readframes.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <map>

// One command as a reader hands it on: its code and the strings its handler reads.
struct Command
{
    quint8 code = 0;
    QStringList strings;
};
Q_DECLARE_METATYPE(QList<Command>)

// Keeps docs/protocol.md true: its tables of frames, read from the file, against the programs'
// own frame writer and reader.
class tst_ProtocolDoc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandCodes_data();
    void commandCodes();
    void exampleFrames_data();
    void exampleFrames();
    void malformedInput_data();
    void malformedInput();
    void limits_data();
    void limits();

private:
    // The cells of each body row of the first table under the heading.
    QList<QStringList> table(const QString &heading) const;

    QStringList _lines;
};

// The command code given as "(n)" in a cell.
static quint8 codeIn(const QString &cell)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\((\\d+)\\)")).match(cell);
    // 0 stands for no code found; exampleFrames rejects it.
    return m.hasMatch() ? quint8(m.captured(1).toUInt()) : 0;
}

// The strings written in a cell: "text" for a string, null for the null string.
static QStringList stringsIn(const QString &cell)
{
    QStringList strings;
    // A quoted "null" is matched from its opening quote, so it is read as text; only the bare word
    // gives the null string.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("\"([^\"]*)\"|\\bnull\\b")).globalMatch(cell);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0) == QLatin1String("null"))
            strings.append(QString());
        else if (m.capturedLength(1) == 0)
            strings.append(QStringLiteral("")); // empty, not null
        else
            strings.append(m.captured(1));
    }
    return strings;
}

// A cell without its code marks.
static QString plain(const QString &cell)
{
    return QString(cell).remove(QLatin1Char('`'));
}

// fromHex skips characters that are not hex digits, so spaces between the bytes in the document do
// no harm.
static QByteArray bytesIn(const QString &cell)
{
    return QByteArray::fromHex(plain(cell).toLatin1());
}

// Feeds bytes to the frame parser in one piece; each handler reads as many strings as the
// matching expected command lists.
static QList<Command> readAll(const QByteArray &bytes, const QList<Command> &expected)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QList<Command> read;
    FrameParser parser;
    readAllFrames(buffer, parser, [&](quint8 code, const QByteArray &payload) {
        PayloadReader in(payload);
        Command c{code, {}};
        // A frame does not say how many strings it holds, so the number comes from the expected
        // command at the same position; read.size() is that position, as c is appended only
        // afterwards. A frame beyond the expected ones has no strings read but is still appended,
        // so the callers' size checks notice it.
        const int count =
            read.size() < expected.size() ? int(expected.at(read.size()).strings.size()) : 0;
        for (int i = 0; i < count; ++i)
            c.strings.append(in.readString());
        read.append(c);
    });
    return read;
}

void tst_ProtocolDoc::initTestCase()
{
    QFile doc(QStringLiteral(CHAT_PROTOCOL_DOC));
    // Text mode turns CRLF line ends into plain newlines, so headings can match whole lines. If
    // this fails, Qt Test runs none of the tests.
    QVERIFY2(doc.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(doc.errorString()));
    _lines = QString::fromUtf8(doc.readAll()).split(QLatin1Char('\n'));
}

// The heading has to equal a whole line, and text between it and the table is skipped. An empty
// result means that the heading is missing or that no table comes before the next heading.
QList<QStringList> tst_ProtocolDoc::table(const QString &heading) const
{
    QList<QStringList> rows;
    int i = int(_lines.indexOf(heading));
    if (i < 0)
        return rows;
    while (++i < _lines.size() && !_lines.at(i).startsWith(QLatin1Char('|')))
        if (_lines.at(i).startsWith(QLatin1Char('#')))
            return rows;
    i += 2; // the header row and the separator row
    for (; i < _lines.size() && _lines.at(i).startsWith(QLatin1Char('|')); ++i) {
        QStringList cells = _lines.at(i).split(QLatin1Char('|'));
        // A row "| a | b |" splits into four parts, the first and last lying outside the outer
        // bars; mid(1, 2) keeps a and b. A cell can therefore not hold a bar of its own.
        cells = cells.mid(1, cells.size() - 2);
        for (QString &cell : cells)
            cell = cell.trimmed();
        rows.append(cells);
    }
    return rows;
}

void tst_ProtocolDoc::commandCodes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("hex");
    const QList<QStringList> rows = table(QStringLiteral("## Commands"));
    // A renamed heading gives no rows; this makes it a failure instead of a test with nothing to
    // check.
    QVERIFY(!rows.isEmpty());
    for (const QStringList &row : rows)
        QTest::newRow(qPrintable(plain(row.at(2)) + QLatin1Char(' ') + row.at(3)))
            << plain(row.at(2)) << row.at(0) << row.at(1);
}

void tst_ProtocolDoc::commandCodes()
{
    QFETCH(QString, name);
    QFETCH(QString, decimal);
    QFETCH(QString, hex);
    // A command listed in the document needs an entry here, or its row fails below.
    static const std::map<QString, quint8> codes = {
        {QStringLiteral("cmdLogin"), cmdLogin},
        {QStringLiteral("cmdUserList"), cmdUserList},
        {QStringLiteral("cmdUserJoined"), cmdUserJoined},
        {QStringLiteral("cmdUserLeft"), cmdUserLeft},
        {QStringLiteral("cmdPublicMessage"), cmdPublicMessage},
        {QStringLiteral("cmdPrivateMessage"), cmdPrivateMessage},
        {QStringLiteral("cmdPublicServerMessage"), cmdPublicServerMessage},
        {QStringLiteral("cmdPrivateServerMessage"), cmdPrivateServerMessage},
        {QStringLiteral("cmdLoginAccepted"), cmdLoginAccepted},
        {QStringLiteral("cmdErrorNameInvalid"), cmdErrorNameInvalid},
        {QStringLiteral("cmdErrorNameUsed"), cmdErrorNameUsed},
    };
    const auto code = codes.find(name);
    QVERIFY2(code != codes.end(), qPrintable(name));
    QCOMPARE(decimal.toUInt(), uint(code->second));
    QCOMPARE(hex.toUInt(nullptr, 16), uint(code->second));
}

void tst_ProtocolDoc::exampleFrames_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QStringList>("strings");
    QTest::addColumn<QByteArray>("bytes");
    const QList<QStringList> rows = table(QStringLiteral("## Example frames"));
    QVERIFY(!rows.isEmpty());
    for (const QStringList &row : rows)
        QTest::newRow(qPrintable(row.at(0)))
            << codeIn(row.at(1)) << stringsIn(row.at(2)) << bytesIn(row.at(3));
}

void tst_ProtocolDoc::exampleFrames()
{
    QFETCH(quint8, code);
    QFETCH(QStringList, strings);
    QFETCH(QByteArray, bytes);
    QVERIFY(code != 0);

    const std::optional<QByteArray> built = Frame::build(code, strings);
    QVERIFY(built);
    QCOMPARE(built->toHex(' '), bytes.toHex(' '));

    const QList<Command> read = readAll(bytes, {{code, strings}});
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.at(0).code, code);
    QCOMPARE(read.at(0).strings, strings);
    // List comparison treats null and empty strings as equal, so nullness is compared one by one.
    for (int i = 0; i < strings.size(); ++i)
        QCOMPARE(read.at(0).strings.at(i).isNull(), strings.at(i).isNull());
}

void tst_ProtocolDoc::malformedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Command>>("expected");
    const QList<QStringList> rows = table(QStringLiteral("## Malformed input"));
    QVERIFY(!rows.isEmpty());
    for (const QStringList &row : rows) {
        QList<Command> expected;
        if (row.at(1) != QLatin1String("none")) {
            // For example, (5): "A", null; (201) gives two commands: code 5 with A and a null
            // string, then code 201 with no strings, as it has no colon. The cell is cut at every
            // semicolon, so a string cannot contain one.
            for (const QString &entry : row.at(1).split(QLatin1Char(';'))) {
                const int colon = int(entry.indexOf(QLatin1Char(':')));
                expected.append(
                    {codeIn(entry), colon < 0 ? QStringList() : stringsIn(entry.mid(colon + 1))});
            }
        }
        QTest::newRow(qPrintable(row.at(2))) << bytesIn(row.at(0)) << expected;
    }
}

void tst_ProtocolDoc::malformedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Command>, expected);

    const QList<Command> read = readAll(bytes, expected);
    QCOMPARE(read.size(), expected.size());
    for (int i = 0; i < read.size(); ++i) {
        QCOMPARE(read.at(i).code, expected.at(i).code);
        QCOMPARE(read.at(i).strings, expected.at(i).strings); // a bad string reads as empty
    }
}

void tst_ProtocolDoc::limits_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("longest");
    const QList<QStringList> rows = table(QStringLiteral("## Limits"));
    QVERIFY(!rows.isEmpty());
    for (const QStringList &row : rows)
        QTest::newRow(qPrintable(row.at(0)))
            << codeIn(row.at(1)) << stringsIn(row.at(2)) << row.at(3).toInt();
}

void tst_ProtocolDoc::limits()
{
    QFETCH(quint8, code);
    QFETCH(QStringList, before);
    QFETCH(int, longest);

    // The documented length has to be exact: it must fit, and one more character must not. With no
    // strings before it, 32765 gives 1 + 4 + 65530 = 65535. A block is one code byte plus strings
    // of even size, so its size is odd and the longest string fills it to the last byte.
    const std::optional<QByteArray> fits =
        Frame::build(code, before + QStringList{QString(longest, QLatin1Char('x'))});
    QVERIFY(fits);
    QCOMPARE(qsizetype(fits->size()), 2 + Frame::maxBlockSize);
    QVERIFY(!Frame::build(code, before + QStringList{QString(longest + 1, QLatin1Char('x'))}));
}

QTEST_MAIN(tst_ProtocolDoc)
#include "tst_protocoldoc.moc"
