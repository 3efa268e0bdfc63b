/*
 * Writes queues in two groups: those due at once, then the others, whose pass a timer may put off.
 * schedule() files a connection and posts one writeDue() for however many join before it runs.
 * writeNow() moves chunks from a queue to its connection until the queue is empty or a chunk is
 * not taken whole. Each pass to the others is timed and its bytes counted, which decides whether
 * the next one waits.
 */
#include "writescheduler.h"

#include "sendqueue.h"
#include "writableconnection.h"

#include <algorithm>
#include <utility>

WriteScheduler::WriteScheduler(QObject *parent) : QObject(parent)
{
    _scratch.reserve(writeChunk); // and it keeps that room when emptied
    _othersLater.setSingleShot(true);
    _othersLater.setTimerType(Qt::PreciseTimer);
    connect(&_othersLater, &QTimer::timeout, this, &WriteScheduler::writeOthers);
}

void WriteScheduler::schedule(WritableConnection *connection, bool atOnce)
{
    (atOnce ? _dueAtOnce : _due).append(connection);
    // The others' held pass takes those that join them; anything else needs a pass posted.
    if (_passPosted || (!atOnce && _othersLater.isActive()))
        return;
    _passPosted = true;
    QMetaObject::invokeMethod(this, &WriteScheduler::writeDue, Qt::QueuedConnection);
}

void WriteScheduler::forget(WritableConnection *connection)
{
    _dueAtOnce.removeAll(connection);
    _due.removeAll(connection);
}

void WriteScheduler::writeDue()
{
    _passPosted = false; // this call serves what a posted one would
    // The list is swapped out, so that a connection scheduled during these writes waits for the
    // next pass.
    const QList<WritableConnection *> atOnce = std::exchange(_dueAtOnce, {});
    for (WritableConnection *connection : atOnce)
        writeNow(connection);
    if (_due.isEmpty() || _othersLater.isActive())
        return;
    // After a thin pass of 8 ms that ended 3 ms ago the wait is 5 ms. The division drops
    // fractions, so 0.9 ms counts as no wait.
    const qint64 waitMs = _othersThin && _sinceOthers.isValid()
                              ? (_othersTookNs - _sinceOthers.nsecsElapsed()) / 1000000
                              : 0;
    if (waitMs > 0)
        _othersLater.start(int(waitMs));
    else
        writeOthers();
}

void WriteScheduler::writeOthers()
{
    _othersLater.stop();
    QElapsedTimer took;
    took.start();
    const qint64 writesBefore = _writes;
    const qint64 writtenBefore = _written;
    const QList<WritableConnection *> connections = std::exchange(_due, {});
    for (WritableConnection *connection : connections)
        writeNow(connection);
    _othersTookNs = took.nsecsElapsed();
    // Ten writes are thin below 10240 bytes. Multiplying rather than dividing lets a pass without
    // writes through: 0 < 0 is false, so it is not thin.
    _othersThin = _written - writtenBefore < thinWrite * (_writes - writesBefore);
    _sinceOthers.start();
}

void WriteScheduler::writeNow(WritableConnection *connection)
{
    SendQueue &queue = connection->queue();
    // Noted before the writes, since withinCap() reports the crossing alone, whether taken() or
    // clear() brought it about.
    const bool wasOverCap = queue.overCap();
    while (!queue.isEmpty()) {
        const QByteArray chunk = queue.next(writeChunk, _scratch);
        const qint64 written = connection->write(chunk.constData(), chunk.size());
        ++_writes;
        _written += std::max<qint64>(written, 0);
        if (written < 0) {
            queue.clear(); // nothing reaches the peer any more
            break;
        }
        queue.taken(written, chunk.size());
        if (written < chunk.size())
            break; // the connection schedules the rest when its system takes more
    }
    if (wasOverCap && !queue.overCap())
        emit withinCap(connection);
    connection->written();
}
