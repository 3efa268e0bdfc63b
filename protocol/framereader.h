#pragma once

#include <QByteArray>

#include <functional>

class QIODevice;
class QObject;

// Cuts one connection's byte stream into frames and hands them on, in order. It keeps what has
// arrived of an unfinished frame between notifications, so a frame may arrive in any number of
// pieces. One call handles a bounded share of the input, so that a peer that floods cannot keep
// the event loop from every other connection and from the window: the rest waits, in the
// system's buffers where the device leaves it there, and is read in later passes of the loop.
class FrameReader
{
public:
    // payload: the frame's block after its command code, valid during the call only.
    using Handler = std::function<void(quint8 code, const QByteArray &payload)>;

    // What one call handles at most: so many frames, and so many bytes read from the device.
    struct Share
    {
        int frames;
        qint64 bytes;
    };
    // A connection's share of a server's pass. A frame is the unit of work (its two trace lines,
    // its handling, its relay to every user), and 32 of them take well under a millisecond;
    // 16 KiB bounds the reading of large frames, of which one call then completes at most one.
    static constexpr Share connectionShare{32, qint64(16) * 1024};
    // A window's, which reads one connection and has to be painted and answer between shares: a
    // few milliseconds of lines.
    static constexpr Share windowShare{512, qint64(256) * 1024};

    // context: an object of the thread whose event loop goes on with input left over by a call;
    // that stops when it is destroyed. Without one, the caller calls readFrames() again itself,
    // or readAllFrames().
    FrameReader(QIODevice *device, Handler handler, QObject *context = nullptr,
                Share share = connectionShare);
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // Hands on the frames that are complete, within one call's share. Returns true when it
    // stopped at the end of that share: input may be left, and with a context its reading goes
    // on from the event loop's next pass (a socket signals no new readyRead() for what it holds).
    bool readFrames();
    // Hands on every frame that is complete, share after share, for a peer that takes all that
    // has arrived at once (a test's or a benchmark's).
    void readAllFrames()
    {
        while (readFrames()) {
        }
    }

    // Forgets a partly read frame, for a device that starts a new stream.
    void reset();

private:
    bool readShare();
    void keepRest(const char *rest, qsizetype size, bool inChunk);
    qint64 readMore(qint64 upTo);

    QIODevice *_device;
    Handler _handler;
    QObject *_context;
    Share _share;
    QByteArray _pending;    // the start of a frame that has not fully arrived
    quint16 _blockSize = 0; // size of the pending block; 0 awaits a header
    bool _reading = false;  // a handler may run an event loop, in which readyRead() calls again
    bool _calledWhileReading = false;
    bool _resetWhileReading = false;
    bool _resumeQueued = false;
};
