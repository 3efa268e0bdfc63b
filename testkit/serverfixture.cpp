/*
 * Builds the window spy, the server and its error boxes afresh at each start, and takes them down
 * in the reverse order, peers first.
 */
#include "serverfixture.h"

#include <QHostAddress>

bool ServerFixture::start(const Options &options)
{
    stop();
    window = std::make_unique<WindowSpy>();
    window->keepsMessages = options.keepsMessages;
    server = std::make_unique<MyServer>(window.get(), nullptr);
    if (options.boxes)
        boxes = std::make_unique<ErrorBoxes>(server.get());
    server->setLoginDeadline(options.loginDeadline);
    return server->startServer(QHostAddress::LocalHost, 0);
}

void ServerFixture::stop()
{
    qDeleteAll(peers);
    peers.clear();
    // The boxes hold on to the server and the server to the window by plain pointers, so each goes
    // before what it was given.
    boxes.reset();
    server.reset();
    window.reset();
}

EventLoopPeer *ServerFixture::user(const QString &name)
{
    if (!name.isEmpty())
        return EventLoopPeer::loggedIn(port(), name, peers);
    auto *peer = new EventLoopPeer(port());
    // Listed before the wait, so that stop() deletes it even if it never connects.
    peers.append(peer);
    if (!peer->sok.waitForConnected(5000))
        qWarning("a peer found no server to connect to");
    return peer;
}
