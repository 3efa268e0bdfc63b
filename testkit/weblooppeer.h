#pragma once

#include "eventlooppeer.h"

#include <QByteArrayList>
#include <QWebSocket>

#include <memory>

// A user of the chat's web page, as the benchmarks and tests play one: an EventLoopPeer whose
// frames travel over the WebSocket of the page's server (WebServer), one frame in each binary
// message, from a page of the server's own origin.
class WebLoopPeer : public EventLoopPeer
{
public:
    // Opens the WebSocket at once, to port on host.
    explicit WebLoopPeer(quint16 port, const QHostAddress &host = QHostAddress::LocalHost);

    // Frames as a stream, each sent as a message of its own; those sent before the WebSocket has
    // opened go once it has.
    void send(const QByteArray &bytes) override;
    using EventLoopPeer::send;

    // For LoginStorm::setPeerMaker(): web users where it would make TCP ones. A WebSocket is
    // never bound to an address of its own.
    static std::unique_ptr<EventLoopPeer> make(quint16 port, const QHostAddress &host,
                                               const QHostAddress &from);

    QWebSocket web;

private:
    QByteArrayList _unsent; // until the WebSocket has opened
};
