#include "frame.h"
#include "framereader.h"
#include "fuzzinput.h"
#include "payloadreader.h"
#include "payloadtable.h"

#include <QBuffer>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

// Aborts, so that libFuzzer keeps the input, when an invariant of the reader breaks.
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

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

// What was decoded survives the frame writer and the reader unchanged, null strings included.
static void checkRoundTrip(Direction direction, quint8 code, const QStringList &strings)
{
    const std::optional<QByteArray> frame = Frame::build(code, strings);
    CHECK(frame.has_value() == (Frame::blockSize(strings) <= Frame::maxBlockSize));
    if (!frame)
        return;
    QBuffer device;
    device.setData(*frame);
    device.open(QIODevice::ReadOnly);
    int frames = 0;
    FrameReader reader(&device, [&](quint8 againCode, const QByteArray &payload) {
        ++frames;
        CHECK(againCode == code);
        const QStringList again = decode(direction, code, payload);
        CHECK(again == strings);
        for (qsizetype i = 0; i < strings.size(); ++i)
            CHECK(again.at(i).isNull() == strings.at(i).isNull());
    });
    reader.readFrames();
    CHECK(frames == 1);
    CHECK(device.atEnd());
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

    QBuffer device;
    device.open(QIODevice::ReadOnly);
    qsizetype arrived = 0;
    qsizetype handled = 0; // frames of `frames` that the reader is done with
    int handedOn = 0;      // frames handed on by one call of readFrames()
    const auto skipEmptyBlocks = [&] {
        while (handled < frames.size() && frames.at(handled).blockSize == 0 &&
               frames.at(handled).end() <= arrived)
            ++handled;
    };
    FrameReader reader(&device, [&](quint8 code, const QByteArray &payload) {
        skipEmptyBlocks();
        CHECK(handled < frames.size());
        const FrameSpan &frame = frames.at(handled++);
        ++handedOn;
        CHECK(frame.end() <= arrived); // never before its last byte
        CHECK(code == quint8(stream.at(frame.start + 2)));
        CHECK(payload == stream.mid(frame.start + 3, frame.blockSize - 1));
        for (Direction direction : {Direction::ToServer, Direction::ToClient})
            checkRoundTrip(direction, code, decode(direction, code, payload));
    });

    for (const QByteArray &piece : input.pieces()) {
        device.buffer().append(piece);
        arrived += piece.size();
        for (bool more = true; more;) {
            handedOn = 0;
            more = reader.readFrames();
            CHECK(handedOn <= FrameReader::connectionShare.frames); // one share at a time
        }
        skipEmptyBlocks();

        // Every complete frame is taken, and all that has arrived is read.
        CHECK(handled == frames.size() || frames.at(handled).end() > arrived);
        CHECK(device.atEnd());
    }
    CHECK(arrived == stream.size() && handled == frames.size());
    return 0;
}
