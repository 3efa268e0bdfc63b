#pragma once

#include "connectionsocket.h"

#include <QHostAddress>

class QTcpServer;

// What a listener beside the server's own (the chat's web page's) asks of the server, so that its
// connections count as the server's own do: against the limit of connections per address, and
// against the descriptors that the program keeps free.
class ConnectionGate
{
public:
    // listener has started listening: its accepting pauses, as the server's own does, while no
    // descriptor is free beyond the reserve; after each listen.
    virtual void watchListener(QTcpServer *listener) = 0;
    // listener has accepted a connection from peer: whether it may stay. One that may is counted
    // with its address until release(); one that may not has been told of (connectionRefused),
    // and its listener closes it at once, before anything of it is read.
    virtual bool admit(const PeerEndpoint &peer) = 0;
    // A connection admitted has closed its descriptor.
    virtual void release(const QHostAddress &address) = 0;

protected:
    ConnectionGate() = default;
    ~ConnectionGate() = default;
    ConnectionGate(const ConnectionGate &) = default;
    ConnectionGate &operator=(const ConnectionGate &) = default;
};
