#pragma once

#include "errorboxes.h"
#include "eventlooppeer.h"
#include "myserver.h"
#include "windowspy.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>

// What a test of the server plays against: a stand-in for its window, the server listening on a
// free port of 127.0.0.1, its error boxes, and the peers the test connects. A test's init()
// starts it, its cleanup() stops it, the peers first.
class ServerFixture
{
public:
    struct Options
    {
        bool keepsMessages = true; // off for a load, whose texts would fill the spy
        bool boxes = true;         // the operator's error boxes
        std::chrono::milliseconds loginDeadline = MyServer::defaultLoginDeadline;
    };

    ServerFixture() = default;
    ~ServerFixture() { stop(); }
    ServerFixture(const ServerFixture &) = delete;
    ServerFixture &operator=(const ServerFixture &) = delete;

    // Starts it afresh (after what ran is stopped): whether the server listens.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    void stop();

    quint16 port() const { return server->serverPort(); }
    // A peer logged in under name, its user list taken; with no name, one that has connected.
    EventLoopPeer *user(const QString &name);

    std::unique_ptr<WindowSpy> window;
    std::unique_ptr<MyServer> server;
    std::unique_ptr<ErrorBoxes> boxes;
    QList<EventLoopPeer *> peers; // owned
};
