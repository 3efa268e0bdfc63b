#include "framereader.h"

#include <QDebug>
#include <QIODevice>
#include <QObject>
#include <QtEndian>

#include <algorithm>
#include <utility>

FrameReader::FrameReader(QIODevice *device, Handler handler, QObject *context, Share share)
    : _device(device), _handler(std::move(handler)), _context(context), _share(share)
{}

bool FrameReader::readFrames()
{
    if (_resumeQueued)
        return true; // the pass already queued reads on, with a share of its own
    return readShare();
}

void FrameReader::reset()
{
    _blockSize = 0;
    if (_reading)
        _resetWhileReading = true; // a handler still looks at the bytes
    else
        _pending.clear();
}

bool FrameReader::readShare()
{
    if (_reading) {
        // From a handler's event loop: the call under way reads this input once it goes on.
        _calledWhileReading = true;
        return false;
    }
    _reading = true;
    // The bytes at hand: what a read has just put in chunk, or _pending while it holds the start
    // of a frame, which gathers there until the frame is whole. Most reads take whole frames, so
    // the heap takes no part in them.
    char chunk[16 * 1024];
    const char *data = _pending.constData();
    qsizetype size = _pending.size();
    bool inChunk = false;
    qsizetype done = 0; // bytes of data that are handed on
    qint64 taken = 0;   // bytes read from the device in this call
    int frames = 0;
    bool shareUsed = false;
    for (;;) {
        if (frames == _share.frames) {
            shareUsed = true;
            break;
        }
        const qsizetype wanted = _blockSize == 0 ? 2 : _blockSize;
        if (size - done < wanted) {
            if (taken >= _share.bytes) {
                shareUsed = true;
                break;
            }
            const qint64 room = std::min<qint64>(_share.bytes - taken, sizeof chunk);
            qint64 got = 0;
            if (done == size) {
                _pending.clear();
                got = std::max<qint64>(_device->read(chunk, room), 0);
                data = chunk;
                size = qsizetype(got);
                inChunk = true;
            } else {
                keepRest(data + done, size - done, inChunk);
                inChunk = false;
                got = readMore(room);
                data = _pending.constData();
                size = _pending.size();
            }
            done = 0;
            taken += got;
            if (got == 0 && !std::exchange(_calledWhileReading, false))
                break;
            continue;
        }

        const char *at = data + done;
        if (_blockSize == 0) {
            _blockSize = qFromBigEndian<quint16>(at);
            done += 2;
            qDebug() << "_blockSize now " << _blockSize;
            if (_blockSize == 0)
                ++frames; // an empty block has no command code: nothing to hand on
            continue;
        }
        const qsizetype block = _blockSize;
        done += block;
        _blockSize = 0;
        ++frames;
        const auto code = quint8(at[0]);
        qDebug() << "Received command " << uint(code);
        _handler(code, QByteArray::fromRawData(at + 1, block - 1));
        if (std::exchange(_resetWhileReading, false))
            done = size; // what is left belongs to the stream before the reset
    }
    if (done == size)
        _pending.clear(); // an idle connection keeps no buffer
    else
        keepRest(data + done, size - done, inChunk);
    _reading = false;
    if (shareUsed && _context && !_resumeQueued) {
        _resumeQueued = true;
        QMetaObject::invokeMethod(
            _context,
            [this] {
                _resumeQueued = false;
                readShare();
            },
            Qt::QueuedConnection);
    }
    return shareUsed;
}

// Makes _pending hold the size bytes at rest, which are in chunk or at the end of _pending.
void FrameReader::keepRest(const char *rest, qsizetype size, bool inChunk)
{
    if (inChunk)
        _pending = QByteArray(rest, size);
    else
        _pending.remove(0, _pending.size() - size);
}

// Appends what the device has, up to upTo bytes; returns how many.
qint64 FrameReader::readMore(qint64 upTo)
{
    const qsizetype kept = _pending.size();
    _pending.resize(kept + upTo);
    const qint64 got = std::max<qint64>(_device->read(_pending.data() + kept, upTo), 0);
    _pending.resize(kept + got);
    return got;
}
