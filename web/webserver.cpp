#include "webserver.h"

#include "directsocket.h"
#include "directwritesocket.h"
#include "websocketcarrier.h"

#include <QFile>
#include <QHostInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimerEvent>
#include <QUrl>
#include <QWebSocket>

#include <utility>

#include <unistd.h>

// Outside any namespace, as Qt's resource macros want.
static void initPageResources()
{
    Q_INIT_RESOURCE(page); // the library is static: the page is linked in only when named
}

namespace {

struct Resource
{
    const char *path;
    const char *file;
    const char *mimeType;
};

constexpr Resource resources[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/chat.js", ":/web/chat.js", "text/javascript; charset=utf-8"},
    {"/chat.css", ":/web/chat.css", "text/css; charset=utf-8"},
    {"/icon.png", ":/web/icon.png", "image/png"},
};

bool isUpgrade(const QHttpServerRequest &request)
{
    return request.value(QByteArrayLiteral("Upgrade")).compare("websocket", Qt::CaseInsensitive) ==
           0;
}

// A Host header as a URL's authority: nothing but a host and a port.
QUrl hostUrl(const QByteArray &host)
{
    static const QRegularExpression authority(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$"));
    const QString text = QString::fromLatin1(host);
    if (!authority.match(text).hasMatch())
        return QUrl();
    return QUrl(QStringLiteral("http://") + text, QUrl::StrictMode);
}

} // namespace

// An accepted connection's place with the gate, held for as long as its TCP socket, whose child
// it is, lives (QWebSocket keeps that socket, and deletes it with itself); and its deadline, which
// its upgrade to a WebSocket stops.
class WebServer::Admission : public QObject
{
public:
    Admission(QTcpSocket *socket, WebServer *server, const QHostAddress &address,
              std::chrono::milliseconds deadline)
        : QObject(socket), _server(server), _address(address),
          _deadline(startTimer(deadline, Qt::CoarseTimer))
    {}
    ~Admission() override
    {
        if (_server && _server->_gate) // a server gone has no gate to tell
            _server->_gate->release(_address);
    }
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    void upgraded()
    {
        if (_deadline != 0)
            killTimer(std::exchange(_deadline, 0));
    }

protected:
    void timerEvent(QTimerEvent *) override
    {
        upgraded(); // once
        static_cast<QTcpSocket *>(parent())->abort();
    }

private:
    QPointer<WebServer> _server;
    QHostAddress _address;
    int _deadline;
};

class WebServer::Listener : public QTcpServer
{
public:
    explicit Listener(WebServer *server) : QTcpServer(server), _server(server) {}

    std::chrono::milliseconds deadline = defaultRequestDeadline;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        PeerEndpoint peer = peerEndpoint(descriptor);
        peer.overWeb = true;
        ConnectionGate *gate = _server->_gate;
        if (gate && !gate->admit(peer)) {
            ::close(int(descriptor)); // nothing is read from it
            return;
        }
        auto *socket = new DirectWriteSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor)); // handed over: nobody else closes it
            if (gate)
                gate->release(peer.address);
            return;
        }
        new Admission(socket, gate ? _server : nullptr, peer.address, deadline);
        addPendingConnection(socket);
    }

private:
    WebServer *_server;
};

WebServer::WebServer(QObject *parent) : QAbstractHttpServer(parent), _listener(new Listener(this))
{
    initPageResources();
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::onNewWebSocket);
}

std::chrono::milliseconds WebServer::requestDeadline() const
{
    return _listener->deadline;
}

void WebServer::setRequestDeadline(std::chrono::milliseconds deadline)
{
    _listener->deadline = deadline;
}

bool WebServer::start(const QHostAddress &address, quint16 port)
{
    // Hundreds of pages may open their WebSockets at once (after the server's restart, say); with
    // Qt's queue of 50 the rest would wait a second for their connection attempts to be repeated.
    _listener->setListenBacklogSize(listenBacklog);
    if (!_listener->listen(address, port))
        return false;
    if (!std::exchange(_bound, true))
        bind(_listener); // once it listens, or Qt warns that it does not
    if (_gate)
        _gate->watchListener(_listener);
    return true;
}

void WebServer::close()
{
    _listener->close();
}

bool WebServer::isListening() const
{
    return _listener->isListening();
}

QHostAddress WebServer::serverAddress() const
{
    return _listener->serverAddress();
}

quint16 WebServer::serverPort() const
{
    return _listener->serverPort();
}

QAbstractSocket::SocketError WebServer::serverError() const
{
    return _listener->serverError();
}

QString WebServer::errorString() const
{
    return _listener->errorString();
}

QList<std::pair<QByteArray, QByteArray>> WebServer::securityHeaders(const QByteArray &connectSource)
{
    // 'self' covers the page's own WebSocket in today's browsers; the origin said outright covers
    // it in the older ones too.
    QByteArray connect = "'self'";
    if (!connectSource.isEmpty())
        connect += ' ' + connectSource;
    return {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src " +
             connect + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-cache"},
    };
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const bool upgrade = isUpgrade(request);
    const Refusal refused = refusal(request, upgrade);
    if (upgrade) {
        if (refused.status != 0)
            return false; // missingHandler() answers
        // The socket is the WebSocket's from now on; its carrier keeps its own time.
        for (QObject *child : socket->children()) { // findChild() wants a Q_OBJECT class
            if (auto *admission = dynamic_cast<Admission *>(child))
                admission->upgraded();
        }
        return true;
    }
    if (refused.status != 0)
        respond(request, socket, refused.status, "text/plain; charset=utf-8",
                refused.why.toUtf8() + '\n');
    else
        serve(request, socket);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Only a refused handshake comes here: every other request is answered by handleRequest().
    const Refusal refused = refusal(request, true);
    PeerEndpoint peer = peerEndpoint(socket->socketDescriptor());
    peer.overWeb = true;
    emit handshakeRefused(peer, refused.why);
    respond(request, socket, refused.status, "text/plain; charset=utf-8",
            refused.why.toUtf8() + '\n');
}

WebServer::Refusal WebServer::refusal(const QHttpServerRequest &request, bool upgrade) const
{
    const QByteArray hostHeader = request.value(QByteArrayLiteral("Host"));
    const QUrl host = hostUrl(hostHeader);
    if (!host.isValid() || !isOwnHost(host.host()))
        return {403, QStringLiteral("the host \"%1\" is not this server's")
                         .arg(QString::fromLatin1(hostHeader.left(100)))};
    if (!upgrade)
        return {0, QString()};
    if (request.url().path() != chatPath)
        return {404, QStringLiteral("no WebSocket at %1").arg(request.url().path().left(100))};
    const QByteArray originHeader = request.value(QByteArrayLiteral("Origin"));
    const QUrl origin(QString::fromLatin1(originHeader), QUrl::StrictMode);
    const bool sameOrigin = origin.isValid() && origin.scheme() == QLatin1String("http") &&
                            origin.path().isEmpty() && origin.userInfo().isEmpty() &&
                            origin.host() == host.host() && origin.port(80) == host.port(80);
    if (!sameOrigin)
        return {403, originHeader.isEmpty()
                         ? QStringLiteral("no Origin")
                         : QStringLiteral("the origin \"%1\" is not the page's")
                               .arg(QString::fromLatin1(originHeader.left(100)))};
    return {0, QString()};
}

bool WebServer::isOwnHost(const QString &host) const
{
    // An address needs no name server, so no other site can take it over; QUrl gives IPv6 ones
    // without their brackets, and every name in lower case.
    if (!QHostAddress(host).isNull() || host == QLatin1String("localhost"))
        return true;
    const QString own = QHostInfo::localHostName().toLower();
    const QString domain = QHostInfo::localDomainName().toLower();
    if (!own.isEmpty() && (host == own || host == own + QLatin1String(".local") ||
                           (!domain.isEmpty() && host == own + QLatin1Char('.') + domain)))
        return true;
    return std::any_of(_hostNames.begin(), _hostNames.end(), [&](const QString &name) {
        return name.compare(host, Qt::CaseInsensitive) == 0;
    });
}

void WebServer::serve(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (request.method() != QHttpServerRequest::Method::Get) {
        respond(request, socket, 405, "text/plain; charset=utf-8", "only GET is served\n");
        return;
    }
    const QString path = request.url().path();
    for (const Resource &resource : resources) {
        if (path != QLatin1String(resource.path))
            continue;
        QFile file(QLatin1String(resource.file));
        file.open(QIODevice::ReadOnly);
        respond(request, socket, 200, resource.mimeType, file.readAll());
        return;
    }
    respond(request, socket, 404, "text/plain; charset=utf-8", "not found\n");
}

void WebServer::respond(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                        const QByteArray &mimeType, const QByteArray &body)
{
    // The page's WebSocket is at its own Host, which refusal() has checked.
    const QByteArray host = request.value(QByteArrayLiteral("Host"));
    QHttpServerResponse response(mimeType, body, QHttpServerResponse::StatusCode(status));
    for (const auto &[name, value] :
         securityHeaders(hostUrl(host).isValid() ? "ws://" + host : QByteArray()))
        response.setHeader(name, value);
    response.write(makeResponder(request, socket));
}

void WebServer::onNewWebSocket()
{
    while (hasPendingWebSocketConnections())
        emit newConnection(new WebSocketCarrier(nextPendingWebSocketConnection().release(), this));
}
