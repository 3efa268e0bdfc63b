#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class WritableConnection;

// Hands the connections' queued frames to their systems: each connection with something to write
// gets as much as its system takes, a chunk at a time; one whose system takes no more says when it
// takes more, and is scheduled again. Several frames of a pass thus go out in one write, whatever
// number of peers sent them, and those of several passes when the passes to the others carry
// little each (writeDue()).
class WriteScheduler : public QObject
{
    Q_OBJECT

public:
    // Bytes of queued frames handed to a socket in one write.
    static constexpr qint64 writeChunk = qint64(64) * 1024;
    // A pass to the others that wrote less than this a write on average was thin: the next one
    // may wait (writeDue()).
    static constexpr qint64 thinWrite = 1024;

    explicit WriteScheduler(QObject *parent = nullptr);

    // The connection has something to write: its queue was empty until now, or its system takes
    // more again. Its queue is written in the next pass. atOnce: it goes out first and is never
    // held, because it answers the connection's own input (a user list, a refusal, a sender's own
    // copy), which the peer may be waiting for before it sends more (what it sends then arrives
    // while the pass writes to the others, and is read together with the rest in the next one),
    // or because its system takes more again: its bytes have waited already, and they go out in
    // large writes anyway.
    void schedule(WritableConnection *connection, bool atOnce = false);
    // The connection has closed: nothing of it is written any more.
    void forget(WritableConnection *connection);
    // Writes what is due now, without waiting for the pass that schedule() has posted: the queues
    // due at once, then the others'. When the others' last pass was thin (a login's joins, short
    // messages), their next one waits until as much time has passed since as that pass took. A
    // pass to thousands of peers takes milliseconds, nearly all of it in the system's send calls,
    // one per peer, whatever it carries; meanwhile their frames gather and go out together, so
    // that a busy server spends at most half its time in such passes, however many passes of
    // input it reads. A pass that wrote more went out in large writes already, and the next one
    // is not held; nor is one that would wait less than a millisecond.
    void writeDue();

    // No write pass is due: every queue is empty or waits for its system to take more.
    bool isIdle() const { return _dueAtOnce.isEmpty() && _due.isEmpty(); }

signals:
    // A write has taken the connection's queue from over the cap to within it.
    void withinCap(WritableConnection *connection);

private:
    // Writes the others' queues, after those due at once.
    void writeOthers();
    // Writes what the connection's system takes of its queue now.
    void writeNow(WritableConnection *connection);

    QList<WritableConnection *> _dueAtOnce; // to be written in the next pass, first
    QList<WritableConnection *> _due;       // the others, in their own pass
    bool _passPosted = false;               // a call of writeDue() is on its way
    QTimer _othersLater;                    // the others' pass, when it has had to wait
    QElapsedTimer _sinceOthers;             // since the others' last pass ended
    qint64 _othersTookNs = 0;               // what it took
    bool _othersThin = false;               // and whether it was thin
    qint64 _writes = 0;                     // writes handed to the systems so far
    qint64 _written = 0;                    // and the bytes they took
    QByteArray _scratch;                    // where the frames of one write are put together
};
