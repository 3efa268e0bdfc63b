#include "writescheduler.h"

#include "sendqueue.h"
#include "writableconnection.h"

#include <utility>

WriteScheduler::WriteScheduler(QObject *parent) : QObject(parent)
{
    _scratch.reserve(writeChunk); // and it keeps that room when emptied
}

void WriteScheduler::schedule(WritableConnection *connection)
{
    if (_due.isEmpty())
        QMetaObject::invokeMethod(this, &WriteScheduler::writeDue, Qt::QueuedConnection);
    _due.append(connection);
}

void WriteScheduler::forget(WritableConnection *connection)
{
    _due.removeAll(connection);
}

void WriteScheduler::writeDue()
{
    const QList<WritableConnection *> connections = std::exchange(_due, {});
    for (WritableConnection *connection : connections)
        writeNow(connection);
}

void WriteScheduler::writeNow(WritableConnection *connection)
{
    SendQueue &queue = connection->queue();
    const bool wasOverCap = queue.overCap();
    while (!queue.isEmpty()) {
        const QByteArray chunk = queue.next(writeChunk, _scratch);
        const qint64 written = connection->write(chunk.constData(), chunk.size());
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
