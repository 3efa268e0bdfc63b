#pragma once

#include <QByteArray>
#include <QList>

// What one connection has still to be sent, in order: frames that share their bytes with the
// frame's other recipients, written a chunk at a time, however much of a chunk the system takes.
// A queue over maxBacklog is judged by BacklogJudge.
class SendQueue
{
public:
    // Bytes past which a queue's peer must show that it reads: a user who reads keeps up within a
    // few frames of at most 64 KiB, unless many senders have just written to him at once.
    static constexpr qint64 maxBacklog = qint64(4) * 1024 * 1024;
    // Frames for a peer that has fallen behind are copied into buffers of up to this many bytes:
    // a queue entry costs more than a small frame, and one that never reads would otherwise make
    // the server hold many times its backlog. (For a peer that keeps up, copying would only
    // churn the heap.)
    static constexpr qsizetype smallFrames = 1024;

    void append(const QByteArray &frame);

    bool isEmpty() const { return _entries.isEmpty(); }
    // Bytes waiting.
    qint64 bytes() const { return _bytes; }
    bool overCap() const { return _bytes > maxBacklog; }

    // The next bytes to hand to the socket, at most maxSize of them: the first frame's, or several
    // frames' put together in scratch. Valid until the queue changes.
    QByteArray next(qint64 maxSize, QByteArray &scratch) const;
    // The socket took size bytes of next(): they leave the queue. Less than offered means the
    // system's buffers are full: the peer has fallen behind.
    void taken(qint64 size, qint64 offered);

    // Bytes the socket has taken from this queue since it was made.
    qint64 takenInAll() const { return _taken; }

    // Empties the queue and gives its room back.
    void clear();

private:
    QList<QByteArray> _entries;
    qsizetype _offset = 0; // bytes of the first entry already taken
    qint64 _bytes = 0;
    qint64 _taken = 0;       // bytes taken in all
    bool _behind = false;    // the system took less than it was offered, and the queue is not empty
    bool _lastIsOwn = false; // the last entry is a buffer of this queue's, shared with nobody
};
