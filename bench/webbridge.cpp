// The chat's web page and WebSocket (WebServer) in front of any TCP server of the protocol: each
// WebSocket connection becomes a TCP connection to the server, its frames passed on unchanged
// both ways. For measuring the web users' generator (loadgen --web) against a server that speaks
// TCP alone; what one side does not take waits, and the other side is read no further meanwhile.

#include "valueoption.h"
#include "webserver.h"
#include "websocketcarrier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdio>

namespace {

// One web user's connection and its TCP connection to the server.
class Bridge : public QObject
{
public:
    Bridge(WebSocketCarrier *web, const QHostAddress &host, quint16 port) : _web(web)
    {
        _web->setParent(this);
        connect(_web, &WebSocketCarrier::readyRead, this, &Bridge::fromWeb);
        connect(_web, &WebSocketCarrier::readyWrite, this, &Bridge::toWeb);
        connect(_web, &WebSocketCarrier::disconnected, this, &QObject::deleteLater);
        connect(&_tcp, &QTcpSocket::readyRead, this, &Bridge::toWeb);
        connect(&_tcp, &QTcpSocket::bytesWritten, this, &Bridge::fromWeb);
        connect(&_tcp, &QTcpSocket::disconnected, _web, &WebSocketCarrier::abort);
        _tcp.setReadBufferSize(held);
        _tcp.connectToHost(host, port);
    }

private:
    // Bytes each way that the bridge holds for a side that has not taken them.
    static constexpr qint64 held = qint64(256) * 1024;

    void fromWeb()
    {
        char chunk[16 * 1024];
        qint64 got = 0;
        while (_tcp.bytesToWrite() < held && (got = _web->read(chunk, sizeof chunk)) > 0)
            _tcp.write(chunk, got);
    }
    // What the server sent, as much as the web user's carrier takes.
    void toWeb()
    {
        if (_unsent.isEmpty())
            _unsent = _tcp.readAll();
        const qint64 taken = _web->write(_unsent.constData(), _unsent.size());
        if (taken > 0)
            _unsent.remove(0, taken);
        if (_unsent.isEmpty() && _tcp.bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &Bridge::toWeb, Qt::QueuedConnection);
    }

    WebSocketCarrier *_web;
    QTcpSocket _tcp;
    QByteArray _unsent; // taken from the server, not yet by the carrier
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The chat's web page and WebSocket in front of a TCP chat server"));
    parser.addHelpOption();
    const auto webPort = addValueOption(parser, "web-port", "port of the page", "8080");
    const auto host = addValueOption(parser, "host", "the chat server's address", "127.0.0.1");
    const auto port = addValueOption(parser, "port", "the chat server's port", "1234");
    parser.process(app);

    const QHostAddress server(parser.value(host));
    const auto serverPort = quint16(parser.value(port).toUInt());
    WebServer web;
    QObject::connect(&web, &WebServer::newConnection, &app,
                     [&](WebSocketCarrier *carrier) { new Bridge(carrier, server, serverPort); });
    if (!web.start(QHostAddress::LocalHost, quint16(parser.value(webPort).toUInt()))) {
        std::fprintf(stderr, "webbridge: %s\n", qUtf8Printable(web.errorString()));
        return 1;
    }
    return QCoreApplication::exec();
}
