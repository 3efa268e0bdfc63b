#pragma once

#include "framesplitter.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <pthread.h>

// A reader's pace: at most bytes every ms; bytes 0: as fast as the thread can.
struct ReadPace
{
    int bytes = 0;
    int ms = 0;
};

// A peer on a plain socket, outside any event loop, that need not behave: until it is started the
// caller writes, ends or resets it by hand (or it never reads at all); started, a thread of its own
// writes what its source gives as fast as the other side takes it, and reads what comes back, as
// whole frames for a handler, dropped, or not at all, at a pace if given one.
class ThreadPeer
{
public:
    // The next bytes to write: nothing ever again (no value), nothing for now (empty: asked again
    // within a millisecond), or bytes.
    using Source = std::function<std::optional<QByteArray>()>;
    // A whole frame as the wire had it, in the peer's thread.
    using OnFrame = std::function<void(const QByteArray &frame)>;

    enum class Reading
    {
        Frames, // cut into frames by FrameSplitter, each handed to onFrame
        Drop,   // read and dropped, so that the other side never waits for this one
        None,   // left unread
    };

    // Connects to port on host at once; port 0: listens on a loopback port of its own instead
    // (port()) and takes one connection when started. receiveBuffer: the system's receive buffer
    // for the socket, 0 for the default.
    explicit ThreadPeer(quint16 port, int receiveBuffer = 0, quint32 host = INADDR_LOOPBACK);
    ~ThreadPeer();
    ThreadPeer(const ThreadPeer &) = delete;
    ThreadPeer &operator=(const ThreadPeer &) = delete;

    bool connected() const { return _fd >= 0 || _listener >= 0; }
    quint16 port() const { return _port; }
    int descriptor() const { return _fd; }

    // By hand, from the caller's thread, while no thread writes: writes all of bytes, waiting for
    // the other side as long as it takes; reads and drops what has arrived, the bytes dropped;
    // ends the sending (the other side reads the end of the stream, this one can still read);
    // ends the connection with a reset, as a crashed peer does; closes it.
    bool send(const QByteArray &bytes) const;
    qint64 drain() const;
    void shutDownSending() const;
    void reset();
    void close();
    // Reads and drops what comes until the stream ends, for at most timeoutMs of silence: whether
    // it ended.
    bool endsWithin(int timeoutMs) const;

    // Starts the thread, which runs until stop() or the end of the connection.
    void start(Source source, Reading reading, OnFrame onFrame = {}, ReadPace pace = {});
    // Ends the thread; the connection stays open.
    void stop();

    // What the thread has written so far.
    qint64 written() const { return _written; }
    // The source has given all it had, and it is written.
    bool writingDone() const { return _writingDone; }
    // The other side has ended the connection, or writing to it failed, at endedAtNs (nowNs()).
    bool ended() const { return _endedAtNs != 0; }
    qint64 endedAtNs() const { return _endedAtNs; }
    // CPU time that the thread has used so far.
    double cpuSeconds() const;

private:
    void run(const Source &source, Reading reading, const OnFrame &onFrame, ReadPace pace);
    bool accept();
    // Reads once into the splitter or the sink; false when the stream has ended.
    bool readOnce(Reading reading, const OnFrame &onFrame, int most);
    void markEnded();

    int _listener = -1;
    int _fd = -1;
    quint16 _port = 0;
    FrameSplitter _splitter;
    std::thread _thread;
    pthread_t _handle{};
    std::atomic<bool> _stop{false};
    std::atomic<bool> _writingDone{false};
    std::atomic<qint64> _endedAtNs{0};
    std::atomic<qint64> _written{0};
    std::atomic<double> _cpuAtEnd{0};
};
