#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

class MyClient;

// Hands the connections' queued frames to their sockets, once per pass of the event loop: each
// connection with something to write gets as much as its system takes, a chunk at a time; one
// whose system takes no more waits for its socket's readyWrite(), which schedules it again.
// Several frames of a pass thus go out in one write, whatever number of peers sent them. It also
// keeps an eye on the queues that are over the cap, and tells which of them have stalled.
class WriteScheduler : public QObject
{
    Q_OBJECT

public:
    // Bytes of queued frames handed to a socket in one write.
    static constexpr qint64 writeChunk = qint64(64) * 1024;
    // How often the queues over the cap are judged.
    static constexpr int judgeMs = 250;

    explicit WriteScheduler(QObject *parent = nullptr);

    // The client has something to write: its queue was empty until now, or its socket takes
    // more again. Its queue is written in the next pass.
    void schedule(MyClient *client);
    // The client's queue is over the cap, now that a frame has been added to it.
    void overCap(MyClient *client);
    // Writes what the client's socket takes of its queue now, as a pass does for each client due;
    // at a connection's end, its last chance.
    void writeNow(MyClient *client);
    // The client has ended: nothing of it is written or judged any more.
    void forget(MyClient *client);
    // Writes what is due now, without waiting for the pass that schedule() has posted.
    void writeDue();

    // No write pass is due: every queue is empty or waits for its socket to take more, and none
    // is over the cap.
    bool isIdle() const { return _due.isEmpty() && _overCap.isEmpty(); }

    // Frames added to queues over the cap, so far: whoever sent one is held back (ReadScheduler).
    quint64 framesPastCap() const { return _framesPastCap; }

signals:
    // The client's queue is over the cap and its peer has stopped taking it.
    void stalled(MyClient *client);
    // No queue is over the cap any more.
    void caughtUp();

private:
    void judge();
    // Takes the client off the queues over the cap; emits caughtUp() for the last one.
    void leaveOverCap(MyClient *client);

    QList<MyClient *> _due;     // to be written in the next pass
    QList<MyClient *> _overCap; // queues over the cap, judged every judgeMs
    QTimer _judge;
    QByteArray _scratch; // where the frames of one write are put together
    quint64 _framesPastCap = 0;
};
