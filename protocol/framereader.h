#pragma once

#include <QByteArray>

#include <functional>

class QIODevice;

// Cuts one connection's byte stream into frames. It keeps the pending block size between
// notifications, so a frame may arrive in any number of pieces.
class FrameReader
{
public:
    // payload: the frame's block after its command code, valid during the call only.
    using Handler = std::function<void(quint8 code, const QByteArray &payload)>;

    explicit FrameReader(QIODevice *device) : _device(device) {}

    // Hands every frame that is complete in the device's buffer to handler, in order. Bytes of a
    // block that the handler does not read are skipped with it, so the stream stays in step.
    void readFrames(const Handler &handler);

    // Forgets a partly read frame, for a device that starts a new stream.
    void reset() { _blockSize = 0; }

private:
    QIODevice *_device;
    quint16 _blockSize = 0; // size of the pending block; 0 awaits a header
};
