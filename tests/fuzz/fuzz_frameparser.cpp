#include "check.h"
#include "frame.h"
#include "frameparser.h"
#include "fuzzinput.h"
#include "payloadreader.h"
#include "payloadtable.h"

#include <QDataStream>
#include <QIODevice>
#include <QLoggingCategory>

// A complete frame of the stream, found from the block size fields alone.
struct FrameSpan
{
    qsizetype start;
    quint16 blockSize;
    qsizetype end() const { return start + 2 + blockSize; }
};

static quint16 blockSizeAt(const QByteArray &stream, qsizetype at)
{
    return quint16(uchar(stream.at(at)) << 8 | uchar(stream.at(at + 1)));
}

// Every complete frame of a stream, empty blocks included, in order.
static QList<FrameSpan> completeFrames(const QByteArray &stream)
{
    QList<FrameSpan> frames;
    qsizetype at = 0;
    while (at + 2 <= stream.size()) {
        const quint16 size = blockSizeAt(stream, at);
        if (at + 2 + size > stream.size())
            break;
        frames.append({at, size});
        at += 2 + size;
    }
    return frames;
}

// The strings of a payload as QDataStream reads them, in the way of PayloadReader: the wire
// format is QDataStream's, and the programs' own reader must read it as QDataStream does.
static QStringList streamRead(const QByteArray &payload, int count)
{
    QDataStream in(payload);
    QStringList strings;
    for (int i = 0; i < count; ++i) {
        QString s;
        if (in.status() == QDataStream::Ok)
            in >> s;
        strings.append(in.status() == QDataStream::Ok ? s : QString());
    }
    return strings;
}

// A frame as QDataStream writes it, which the programs' own writer must match byte for byte.
static QByteArray streamWritten(quint8 code, const QStringList &strings)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint16(0) << code;
    for (const QString &s : strings)
        out << s;
    out.device()->seek(0);
    out << quint16(frame.size() - 2);
    return frame;
}

static bool sameStrings(const QStringList &a, const QStringList &b)
{
    if (a != b)
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).isNull() != b.at(i).isNull())
            return false;
    }
    return true;
}

// Reads a payload's strings as the receiving program does; none may come from past the payload.
static QStringList decode(Direction direction, quint8 code, const QByteArray &payload)
{
    PayloadReader reader(payload);
    QStringList strings;
    qsizetype wireBytes = 0;
    for (int i = 0; i < payloadStrings(direction, code); ++i) {
        const QString s = reader.readString();
        if (!s.isNull())
            wireBytes += 4 + 2 * s.size();
        strings.append(s);
    }
    CHECK(wireBytes <= payload.size());
    CHECK(sameStrings(strings, streamRead(payload, payloadStrings(direction, code))));
    return strings;
}

// What was decoded survives the frame writer and the parser unchanged, null strings included.
static void checkRoundTrip(Direction direction, quint8 code, const QStringList &strings)
{
    const std::optional<QByteArray> frame = Frame::build(code, strings);
    CHECK(frame.has_value() == (Frame::blockSize(strings) <= Frame::maxBlockSize));
    if (!frame)
        return;
    CHECK(*frame == streamWritten(code, strings));
    FrameParser parser;
    parser.append(frame->constData(), frame->size());
    const std::optional<FrameParser::Frame> again = parser.next();
    CHECK(again && !again->empty && again->code == code);
    CHECK(sameStrings(decode(direction, code, again->payload), strings));
    CHECK(!parser.next() && parser.buffered() == 0);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // two debug lines per frame would drown the fuzzer's own output and slow it down
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input =
        FuzzInput::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    const QByteArray &stream = input.stream;
    const QList<FrameSpan> frames = completeFrames(stream);

    FrameParser parser;
    qsizetype arrived = 0;
    qsizetype handled = 0; // frames of `frames` that the parser has handed on
    for (const QByteArray &piece : input.pieces()) {
        parser.append(piece.constData(), piece.size());
        arrived += piece.size();
        while (const std::optional<FrameParser::Frame> got = parser.next()) {
            CHECK(handled < frames.size());
            const FrameSpan &frame = frames.at(handled++);
            CHECK(frame.end() <= arrived); // never before its last byte
            CHECK(got->empty == (frame.blockSize == 0));
            if (got->empty)
                continue;
            CHECK(got->code == quint8(stream.at(frame.start + 2)));
            CHECK(got->payload == stream.mid(frame.start + 3, frame.blockSize - 1));
            for (Direction direction : {Direction::ToServer, Direction::ToClient})
                checkRoundTrip(direction, got->code, decode(direction, got->code, got->payload));
        }
        // Every complete frame is taken, and only the start of the next one is kept, without the
        // header once it has been read.
        CHECK(handled == frames.size() || frames.at(handled).end() > arrived);
        const qsizetype rest = arrived - (handled == 0 ? 0 : frames.at(handled - 1).end());
        CHECK(parser.buffered() == rest || (rest >= 2 && parser.buffered() == rest - 2));
    }
    CHECK(arrived == stream.size() && handled == frames.size());
    return 0;
}
