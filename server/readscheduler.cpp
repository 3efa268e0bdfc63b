/*
 * Gathers connections with input and reads them in a pass posted to the event loop. One with input
 * left joins the next pass. One held back waits until release() puts it through ready() again.
 */
#include "readscheduler.h"

#include <algorithm>
#include <utility>

ReadScheduler::ReadScheduler(QObject *parent) : QObject(parent) {}

void ReadScheduler::ready(ReadableConnection *connection)
{
    // A list that is not empty already has its pass posted.
    if (_ready.isEmpty())
        QMetaObject::invokeMethod(this, &ReadScheduler::runPass, Qt::QueuedConnection);
    _ready.append(connection);
}

void ReadScheduler::forget(ReadableConnection *connection)
{
    _ready.removeOne(connection);
    _held.removeOne(connection);
}

void ReadScheduler::release()
{
    for (ReadableConnection *connection : std::exchange(_held, {}))
        ready(connection);
}

void ReadScheduler::runPass()
{
    // Emptied first, so that ready() within the loop posts another pass.
    const QList<ReadableConnection *> connections = std::exchange(_ready, {});
    const auto count = int(connections.size());
    // With 100 connections 1024 / 100 gives 10 frames, which leastShare lifts to 32. forget() may
    // have emptied the list, hence a divisor of at least 1.
    const Share share{std::max(leastShare.frames, passShare.frames / std::max(count, 1)),
                      std::max(leastShare.bytes, passShare.bytes / std::max(count, 1))};
    for (ReadableConnection *connection : connections) {
        switch (connection->readShare(share)) {
        case ReadableConnection::Input::Left:
            ready(connection);
            break;
        case ReadableConnection::Input::HeldBack:
            _held.append(connection);
            break;
        case ReadableConnection::Input::Drained:
            break;
        }
    }
    emit passEnded();
}
