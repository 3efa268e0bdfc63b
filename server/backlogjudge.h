#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class WritableConnection;

// Judges the queues that are over the cap (SendQueue::maxBacklog), and those of peers that have
// ended their side: such a queue may stay only while its peer keeps taking what it is given, at
// least progressBytes in every stallMs (or all that is left). A peer that does not has stopped
// reading: its connection is told that it has stalled.
class BacklogJudge : public QObject
{
    Q_OBJECT

public:
    // What a peer past the cap must take in every stallMs to be judged reading: a block of the
    // largest size, in two seconds, which any reader does that is not stopped.
    static constexpr qint64 progressBytes = qint64(64) * 1024;
    static constexpr qint64 stallMs = 2000;
    // How often the queues over the cap are judged.
    static constexpr int judgeMs = 250;

    // Milliseconds on a monotonic clock.
    using Clock = qint64 (*)();
    static qint64 monotonicMs();

    explicit BacklogJudge(QObject *parent = nullptr, Clock clock = monotonicMs);

    // The connection's queue has gone over the cap, or its peer has ended its side with frames
    // queued: its peer is judged from now on.
    void startJudging(WritableConnection *connection);
    // The queue is within the cap again: it is judged no more, unless its peer has ended its side.
    void withinCap(WritableConnection *connection);
    // The connection has closed: it is judged no more.
    void forget(WritableConnection *connection);
    // Judges every queue over the cap now, as the timer does every judgeMs.
    void judge();

    // No queue is judged: none is over the cap.
    bool isIdle() const { return _judged.isEmpty(); }

signals:
    // No queue is judged any more (emitted when the last one goes).
    void caughtUp();

private:
    struct Judged
    {
        WritableConnection *connection;
        qint64 sinceMs;   // when the window in which its peer must take progressBytes began
        qint64 takenThen; // what the queue had handed on in all, then
    };

    QList<Judged>::iterator find(const WritableConnection *connection);
    // Stops the timer and emits caughtUp() once the last queue judged is gone.
    void caughtUpIfNone();

    QList<Judged> _judged;
    QTimer _timer; // active exactly while a queue is judged
    Clock _clock;
};
