/*
 * Collects clients with queued frames and writes them in one posted pass. Apart from that it lists
 * the clients whose queues are over the cap, and its timer runs only while that list has entries.
 * Clients leave the list through leaveOverCap(), which stops the timer and emits caughtUp() when
 * the last one goes.
 */
#include "writescheduler.h"

#include "directsocket.h"
#include "myclient.h"
#include "sendqueue.h"

#include <QDeadlineTimer>

#include <utility>

WriteScheduler::WriteScheduler(QObject *parent) : QObject(parent)
{
    _scratch.reserve(writeChunk); // and it keeps that room when emptied
    _judge.setInterval(judgeMs);
    connect(&_judge, &QTimer::timeout, this, &WriteScheduler::judge);
}

void WriteScheduler::schedule(MyClient *client)
{
    if (_due.isEmpty())
        QMetaObject::invokeMethod(this, &WriteScheduler::writeDue, Qt::QueuedConnection);
    _due.append(client);
}

void WriteScheduler::overCap(MyClient *client)
{
    ++_framesPastCap;
    if (_overCap.contains(client))
        return;
    _overCap.append(client);
    client->queue().stalled(QDeadlineTimer::current().deadline()); // judged from now on
    if (!_judge.isActive())
        _judge.start();
}

void WriteScheduler::forget(MyClient *client)
{
    _due.removeOne(client);
    leaveOverCap(client);
}

void WriteScheduler::writeDue()
{
    const QList<MyClient *> clients = std::exchange(_due, {});
    for (MyClient *client : clients)
        writeNow(client);
}

void WriteScheduler::writeNow(MyClient *client)
{
    SendQueue &queue = client->queue();
    DirectSocket *socket = client->socket();
    while (!queue.isEmpty()) {
        const QByteArray chunk = queue.next(writeChunk, _scratch);
        const qint64 written = socket->write(chunk.constData(), chunk.size());
        if (written < 0) {
            // The emptied queue is no longer over the cap, so the check after the loop also takes
            // the client off that list.
            queue.clear(); // nothing reaches the peer any more
            break;
        }
        queue.taken(written, chunk.size());
        if (written < chunk.size())
            break; // the socket's readyWrite() schedules the rest
    }
    if (!queue.overCap())
        leaveOverCap(client);
}

void WriteScheduler::judge()
{
    const qint64 now = QDeadlineTimer::current().deadline();
    // A copy, because leaveOverCap() removes entries from _overCap during the loop.
    const QList<MyClient *> clients = _overCap;
    for (MyClient *client : clients) {
        if (!client->queue().overCap()) {
            leaveOverCap(client);
        } else if (client->queue().stalled(now)) {
            // Off the list before the signal, so a stalled client is reported once and not judged
            // again unless another frame brings it back through overCap().
            leaveOverCap(client);
            emit stalled(client);
        }
    }
}

void WriteScheduler::leaveOverCap(MyClient *client)
{
    if (!_overCap.removeOne(client))
        return;
    if (_overCap.isEmpty()) {
        _judge.stop();
        emit caughtUp();
    }
}
