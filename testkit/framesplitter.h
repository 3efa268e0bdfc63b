#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

// Cuts a byte stream into whole frames by their 16-bit size alone, knowing nothing else of the
// protocol: the tests' own reading of the wire, written apart from the programs' FrameParser.
class FrameSplitter
{
public:
    void append(const char *data, qsizetype size)
    {
        dropTaken();
        _bytes.append(data, size);
    }
    void append(const QByteArray &bytes)
    {
        dropTaken();
        _bytes.append(bytes);
    }

    // The next whole frame, its size header included, or nothing while it has not all arrived.
    std::optional<QByteArray> next()
    {
        const std::optional<QByteArray> view = nextView();
        if (!view)
            return std::nullopt;
        return QByteArray(view->constData(), view->size());
    }

    // As next(), without a copy: the frame is the splitter's own bytes, valid until its next call,
    // and so are the copies made of it; QByteArray(frame.constData(), frame.size()) owns its own.
    std::optional<QByteArray> nextView()
    {
        dropTaken();
        if (_bytes.size() - _at < 2)
            return std::nullopt;
        const qsizetype size = 2 + (uchar(_bytes.at(_at)) << 8 | uchar(_bytes.at(_at + 1)));
        if (_bytes.size() - _at < size)
            return std::nullopt;
        const qsizetype at = std::exchange(_at, _at + size);
        return QByteArray::fromRawData(_bytes.constData() + at, size);
    }

    // A whole frame's command code (0 for a block of size 0), and its payload: the block after the
    // code, valid while frame is.
    static quint8 code(const QByteArray &frame)
    {
        return frame.size() > 2 ? quint8(frame.at(2)) : 0;
    }
    static QByteArray payload(const QByteArray &frame)
    {
        return frame.size() > 3 ? QByteArray::fromRawData(frame.constData() + 3, frame.size() - 3)
                                : QByteArray();
    }

    // Bytes that have arrived and are not yet taken as frames.
    qsizetype buffered() const { return _bytes.size() - _at; }

    // The whole frames of bytes, in order; an unfinished one at the end is left out.
    static QList<QByteArray> split(const QByteArray &bytes)
    {
        FrameSplitter splitter;
        splitter.append(bytes);
        QList<QByteArray> frames;
        while (std::optional<QByteArray> frame = splitter.next())
            frames.append(*frame);
        return frames;
    }

private:
    // Frees the room of the frames taken, once what is left is less than a frame.
    void dropTaken()
    {
        if (_at == _bytes.size() || _at > 65536) {
            _bytes.remove(0, _at);
            _at = 0;
        }
    }

    QByteArray _bytes;
    qsizetype _at = 0; // where the bytes not yet taken start
};
