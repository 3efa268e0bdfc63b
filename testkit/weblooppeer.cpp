/*
 * Carries a peer's byte stream over a WebSocket: send() cuts it into frames and sends each as one
 * binary message, or queues it until the connected handler sends the queue in order, while what
 * comes in goes to arrived().
 */
#include "weblooppeer.h"

#include "framesplitter.h"
#include "webserver.h"

#include <QUrl>

namespace {

// host:port as a URL has them, an IPv6 address in brackets.
QString authority(quint16 port, const QHostAddress &host)
{
    // With port 1234, ::1 gives [::1]:1234; without brackets the port would run into the address's
    // own colons.
    const QString address = host.protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                : host.toString();
    return address + QLatin1Char(':') + QString::number(port);
}

} // namespace

// The handshake's Origin is that of a page of the server's, the only one it lets in.
WebLoopPeer::WebLoopPeer(quint16 port, const QHostAddress &host)
    : web(QStringLiteral("http://") + authority(port, host))
{
    connect(&web, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &message) { arrived(message.constData(), message.size()); });
    connect(&web, &QWebSocket::connected, this, [this] {
        for (const QByteArray &frame : std::as_const(_unsent))
            web.sendBinaryMessage(frame);
        _unsent.clear();
    });
    connect(&web, &QWebSocket::disconnected, this, &WebLoopPeer::lost);
    web.open(QUrl(QStringLiteral("ws://") + authority(port, host) + WebServer::chatPath));
}

void WebLoopPeer::send(const QByteArray &bytes)
{
    // Lives for this call only, so bytes must end with a whole frame: the start of one is not kept
    // for the next call.
    FrameSplitter splitter;
    splitter.append(bytes);
    while (const std::optional<QByteArray> frame = splitter.next()) {
        if (web.state() == QAbstractSocket::ConnectedState)
            web.sendBinaryMessage(*frame);
        else
            _unsent.append(*frame);
    }
}

std::unique_ptr<EventLoopPeer> WebLoopPeer::make(quint16 port, const QHostAddress &host,
                                                 const QHostAddress &)
{
    return std::make_unique<WebLoopPeer>(port, host);
}
