/*
 * Gathers the clients that have input and reads them together in one posted pass. The list is
 * swapped out before reading, so a client that becomes ready during a pass falls into the next
 * one, and the first entry of an empty list posts that pass.
 */
#include "readscheduler.h"

#include "myclient.h"

#include <algorithm>
#include <utility>

ReadScheduler::ReadScheduler(QObject *parent) : QObject(parent) {}

void ReadScheduler::ready(MyClient *client)
{
    if (_ready.isEmpty())
        QMetaObject::invokeMethod(this, &ReadScheduler::runPass, Qt::QueuedConnection);
    _ready.append(client);
}

void ReadScheduler::forget(MyClient *client)
{
    _ready.removeOne(client);
    _held.removeOne(client);
}

void ReadScheduler::release()
{
    for (MyClient *client : std::exchange(_held, {}))
        ready(client);
}

void ReadScheduler::runPass()
{
    const QList<MyClient *> clients = std::exchange(_ready, {});
    const auto count = int(clients.size());
    // Two clients get 512 frames and 32768 bytes each; a hundred get the least share, 32 and
    // 16384.
    const Share share{std::max(leastShare.frames, passShare.frames / std::max(count, 1)),
                      std::max(leastShare.bytes, passShare.bytes / std::max(count, 1))};
    for (MyClient *client : clients) {
        switch (client->readShare(share)) {
        case MyClient::Input::Left:
            ready(client);
            break;
        case MyClient::Input::HeldBack:
            _held.append(client);
            break;
        case MyClient::Input::Drained:
            break;
        }
    }
    emit passEnded();
}
