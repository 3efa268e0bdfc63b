#pragma once

#include "connectiongate.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <chrono>

class WebSocketCarrier;

// The chat's web page and its WebSocket, on one port: GET / gives the page (a Qt resource, with
// its script and style beside it), and a WebSocket handshake at chatPath gives a connection that
// carries the chat's frames (WebSocketCarrier).
//
// Only the page's own origin is let in: a handshake whose Origin is not the http origin of its
// own Host is refused with 403, so that a page of another site, open in a user's browser, cannot
// chat in his name. The Host must be an address, localhost, this computer's name, or one of
// hostNames(): a name of somebody else's that resolves to this server (DNS rebinding) gets
// neither the page nor the chat. Every answer forbids framing by other sites and sniffing, and
// lets the page run only its own script and talk only to its own WebSocket.
//
// QAbstractHttpServer keeps a connection open for as long as its peer likes; this one closes a
// connection that has not become a WebSocket within requestDeadline() of being accepted.
//
// With a gate (the chat's server), each connection that it accepts is admitted by the gate first,
// and counted there until its TCP socket goes, WebSocket or not; its listener pauses as the gate
// says while descriptors have run out.
class WebServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr QLatin1String chatPath{"/chat"};
    // A browser asks for the page and opens its WebSocket within moments; a connection that has
    // not become a WebSocket within a minute is held by something else, and holds a descriptor.
    static constexpr std::chrono::milliseconds defaultRequestDeadline = std::chrono::seconds(60);
    // Connections the system may hold for the listener before it accepts them, as the chat's.
    static constexpr int listenBacklog = 4096;

    explicit WebServer(QObject *parent = nullptr);

    // Listens on address and port (0: one the system chooses); false, with errorString() saying
    // why, when it cannot.
    bool start(const QHostAddress &address, quint16 port);
    void close();
    bool isListening() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    QAbstractSocket::SocketError serverError() const;
    QString errorString() const;

    // The deadline of the connections accepted from now on; a test cannot wait a minute.
    std::chrono::milliseconds requestDeadline() const;
    void setRequestDeadline(std::chrono::milliseconds deadline);

    // The gate of the connections accepted from now on; null, the default: all are taken. It
    // must outlive them, or be set to null before it goes.
    void setGate(ConnectionGate *gate) { _gate = gate; }

    // Names besides addresses, localhost and this computer's own under which the page is served.
    QStringList hostNames() const { return _hostNames; }
    void setHostNames(const QStringList &names) { _hostNames = names; }

    // The headers that every answer carries; connectSource is the WebSocket's origin that the
    // page may talk to (empty: none but its own origin).
    static QList<std::pair<QByteArray, QByteArray>>
    securityHeaders(const QByteArray &connectSource);

signals:
    // A WebSocket connection of the page has opened; carrier is this server's child until the
    // receiver takes it.
    void newConnection(WebSocketCarrier *carrier);
    // A WebSocket handshake was refused: from where, and why (with what the peer sent in it).
    void handshakeRefused(const PeerEndpoint &peer, const QString &why);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Refusal
    {
        int status; // 0: none
        QString why;
    };
    // What is wrong with a handshake, or with the Host of any request.
    Refusal refusal(const QHttpServerRequest &request, bool upgrade) const;
    bool isOwnHost(const QString &host) const;
    void serve(const QHttpServerRequest &request, QTcpSocket *socket);
    void respond(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                 const QByteArray &mimeType, const QByteArray &body);
    void onNewWebSocket();

    class Admission;
    class Listener;
    Listener *_listener;
    ConnectionGate *_gate = nullptr;
    bool _bound = false; // to the listener, whose connections it then serves
    QStringList _hostNames;
};
