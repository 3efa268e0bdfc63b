#pragma once

#include <QByteArray>

#include <optional>

// Cuts one connection's byte stream into frames, in order. It is given the bytes as they arrive,
// in pieces of any size, and keeps only what has arrived of frames not yet taken; it reads
// nothing itself and decides nothing about when or how much to read.
class FrameParser
{
public:
    // A frame taken out of the stream. A frame whose block size is 0 has no command code.
    struct Frame
    {
        bool empty;
        quint8 code;
        QByteArray payload; // the block after the command code, valid until the parser's next call
    };

    // The next bytes of the stream.
    void append(const char *data, qsizetype size);

    // The next complete frame, or nothing while it has not fully arrived. Writes the reader's
    // trace lines: the block size when its header is read, the code when the block is complete.
    std::optional<Frame> next();

    // Bytes held: what has arrived and not been taken.
    qsizetype buffered() const { return _buffer.size() - _at; }

    // Forgets what it holds, for a device that starts a new stream.
    void reset();

private:
    QByteArray _buffer;
    qsizetype _at = 0;      // where the bytes not yet taken start
    quint16 _blockSize = 0; // size of the pending block; 0 awaits a header
};
