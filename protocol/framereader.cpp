#include "framereader.h"

#include <QDebug>
#include <QIODevice>
#include <QObject>
#include <QtEndian>

#include <algorithm>
#include <utility>

FrameReader::FrameReader(QIODevice *device, Handler handler, QObject *context)
    : _device(device), _handler(std::move(handler)), _context(context)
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
    qsizetype done = 0; // bytes at the front of _pending that are handed on
    qint64 taken = 0;   // bytes read from the device in this call
    int frames = 0;
    bool shareUsed = false;
    for (;;) {
        if (frames == framesPerPass) {
            shareUsed = true;
            break;
        }
        const qsizetype wanted = _blockSize == 0 ? 2 : _blockSize;
        if (_pending.size() - done < wanted) {
            if (taken >= bytesPerPass) {
                shareUsed = true;
                break;
            }
            _pending.remove(0, done);
            done = 0;
            const qint64 got = readMore(bytesPerPass - taken);
            taken += got;
            if (got == 0 && !std::exchange(_calledWhileReading, false))
                break;
            continue;
        }

        const char *at = _pending.constData() + done;
        if (_blockSize == 0) {
            _blockSize = qFromBigEndian<quint16>(at);
            done += 2;
            qDebug() << "_blockSize now " << _blockSize;
            if (_blockSize == 0)
                ++frames; // an empty block has no command code: nothing to hand on
            continue;
        }
        const qsizetype size = _blockSize;
        done += size;
        _blockSize = 0;
        ++frames;
        const auto code = quint8(at[0]);
        qDebug() << "Received command " << uint(code);
        _handler(code, QByteArray::fromRawData(at + 1, size - 1));
        if (std::exchange(_resetWhileReading, false))
            done = _pending.size(); // what is left belongs to the stream before the reset
    }
    if (done == _pending.size())
        _pending.clear(); // an idle connection keeps no buffer
    else
        _pending.remove(0, done);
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

// Appends what the device has, up to upTo bytes; returns how many.
qint64 FrameReader::readMore(qint64 upTo)
{
    const qsizetype kept = _pending.size();
    _pending.resize(kept + upTo);
    const qint64 got = std::max<qint64>(_device->read(_pending.data() + kept, upTo), 0);
    _pending.resize(kept + got);
    return got;
}
