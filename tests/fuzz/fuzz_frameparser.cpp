#include "check.h"
#include "frame.h"
#include "frameparser.h"
#include "fuzzinput.h"
#include "payloadreader.h"
#include "payloadtable.h"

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
    return strings;
}

// What was decoded survives the frame writer and the parser unchanged, null strings included.
static void checkRoundTrip(Direction direction, quint8 code, const QStringList &strings)
{
    const std::optional<QByteArray> frame = Frame::build(code, strings);
    CHECK(frame.has_value() == (Frame::blockSize(strings) <= Frame::maxBlockSize));
    if (!frame)
        return;
    FrameParser parser;
    parser.append(frame->constData(), frame->size());
    const std::optional<FrameParser::Frame> again = parser.next();
    CHECK(again && !again->empty && again->code == code);
    const QStringList decoded = decode(direction, code, again->payload);
    CHECK(decoded == strings);
    for (qsizetype i = 0; i < strings.size(); ++i)
        CHECK(decoded.at(i).isNull() == strings.at(i).isNull());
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
