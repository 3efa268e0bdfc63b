/*
 * Each pass alternates between handing parsed frames to the handler and reading another chunk from
 * the device, until input runs dry, the share is spent or stop() is called. _passQueued keeps at
 * most one continuation queued.
 */
#include "pacedinput.h"

#include <QIODevice>

#include <algorithm>
#include <utility>

PacedInput::PacedInput(QIODevice *device, Handler handler, QObject *parent)
    : QObject(parent), _device(device), _handler(std::move(handler))
{}

void PacedInput::readyRead()
{
    if (!_passQueued) // else that pass reads it
        pass();
}

void PacedInput::stop()
{
    _stopped = true;
}

void PacedInput::reset()
{
    _parser.reset();
    _stopped = false;
}

void PacedInput::schedule()
{
    if (std::exchange(_passQueued, true))
        return;
    QMetaObject::invokeMethod(this, &PacedInput::pass, Qt::QueuedConnection);
}

void PacedInput::pass()
{
    // Cleared first, so that this pass can queue its successor.
    _passQueued = false;
    int frames = 0;
    qint64 bytes = 0;
    for (;;) {
        while (!_stopped && frames < shareFrames) {
            const std::optional<FrameParser::Frame> frame = _parser.next();
            if (!frame)
                break;
            ++frames;
            if (!frame->empty)
                _handler(frame->code, frame->payload);
        }
        if (_stopped)
            return;
        // At the frame limit the parser may still hold whole frames, for which no readyRead()
        // would come.
        if (frames == shareFrames || bytes >= shareBytes) {
            schedule();
            return;
        }
        char chunk[16 * 1024];
        const qint64 got = _device->read(chunk, std::min<qint64>(sizeof chunk, shareBytes - bytes));
        if (got <= 0)
            return;
        bytes += got;
        // The parser has no complete frame left here, so no payload still in use is moved.
        _parser.append(chunk, got);
    }
}
