#pragma once

#include "frameparser.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class QIODevice;

// Reads the window's connection a share at a time, at most so many frames and so many bytes per
// pass of the event loop, so that the window is painted and answers its user between shares
// however fast the server sends; the rest is read in the next passes. (A socket signals no new
// readyRead() for what it already holds.) The handler must not run an event loop of its own,
// such as a modal box's: the next pass would run inside it.
class PacedInput : public QObject
{
    Q_OBJECT

public:
    // A few milliseconds of lines.
    static constexpr int shareFrames = 512;
    static constexpr qint64 shareBytes = qint64(256) * 1024;

    // payload: the frame's block after its command code, valid during the call only.
    using Handler = std::function<void(quint8 code, const QByteArray &payload)>;

    PacedInput(QIODevice *device, Handler handler, QObject *parent);

    // Input has arrived: a share of it is read now, the rest from the next passes on.
    void readyRead();
    // Hands on nothing more of this stream.
    void stop();
    // A new stream starts.
    void reset();

private:
    void schedule();
    void pass();

    QIODevice *_device;
    Handler _handler;
    FrameParser _parser;
    bool _passQueued = false;
    bool _stopped = false;
};
