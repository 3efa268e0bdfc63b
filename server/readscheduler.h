#pragma once

#include "readableconnection.h"

#include <QList>
#include <QObject>

// Reads the connections that have input, a share of each per pass of the event loop, so that one
// peer that floods slows only itself: each pass divides passShare among the connections with
// input in it, at least leastShare each, and a connection alone may take all of it. What a
// connection sends beyond its share waits in the system, where TCP slows it, and is read in the
// next passes. A connection whose frame has just been added to a queue over the cap is held back
// until no queue is over it, so that nobody is sent more than he can take.
class ReadScheduler : public QObject
{
    Q_OBJECT

public:
    using Share = ReadableConnection::Share;
    // A frame is the unit of work (its trace lines, its handling, its relay to every user): 1024
    // of them take a few milliseconds. The bytes bound the work of large frames, whose texts are
    // decoded, framed again and shown in the window: a pass completes at most one of the largest,
    // and the least share one in four passes.
    static constexpr Share passShare{1024, qint64(64) * 1024};
    static constexpr Share leastShare{32, qint64(16) * 1024};

    explicit ReadScheduler(QObject *parent = nullptr);

    // The connection has input: it is read in the next pass.
    void ready(ReadableConnection *connection);
    // The connection has ended: it is read no more.
    void forget(ReadableConnection *connection);
    // No queue is over the cap any more: the connections held back are read again.
    void release();
    // No connection waits to be read, in the next pass or once it is no longer held back.
    bool isIdle() const { return _ready.isEmpty() && _held.isEmpty(); }

signals:
    // A pass has read what it could: what it queued for the peers can go out now, in the same
    // turn of the event loop rather than the next one, which would poll every socket once more.
    void passEnded();

private:
    void runPass();

    QList<ReadableConnection *> _ready; // to be read in the next pass
    QList<ReadableConnection *> _held;
};
