// The page peer of the browser tests: serves the chat's page with WebServer on a loopback port,
// and plays the chat's server for the pages that connect as the test script on standard input
// says, reporting what they send on standard output. One line each:
//   out: "port P" once listening; "open ID" for a page's connection; "frame ID HEX" for each of
//        its frames; "closed ID" when it has ended; "refused WHY" for a refused handshake
//   in:  "send ID HEX" (frames, as a stream), "close ID CODE REASON", "abort ID", "quit"
#include "socketevents.h"
#include "webserver.h"
#include "websocketcarrier.h"

#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    WebServer server;
    QHash<int, WebSocketCarrier *> pages;
    int nextId = 0;

    QObject::connect(&server, &WebServer::newConnection, &app, [&](WebSocketCarrier *carrier) {
        const int id = ++nextId;
        pages.insert(id, carrier);
        say("open " + QByteArray::number(id));
        auto *events = new SocketEvents;
        auto *splitter = new QByteArray; // what has arrived of frames not yet whole
        QObject::connect(carrier, &QObject::destroyed, &app, [events, splitter] {
            delete events;
            delete splitter;
        });
        carrier->setOwner(events);
        events->readyRead = [=] {
            char chunk[4096];
            qint64 got = 0;
            while ((got = carrier->read(chunk, sizeof chunk)) > 0)
                splitter->append(chunk, got);
            while (splitter->size() >= 2) {
                const int size = 2 + (uchar(splitter->at(0)) << 8 | uchar(splitter->at(1)));
                if (splitter->size() < size)
                    break;
                say("frame " + QByteArray::number(id) + ' ' + splitter->left(size).toHex());
                splitter->remove(0, size);
            }
        };
        events->disconnected = [&, id, carrier] {
            say("closed " + QByteArray::number(id));
            pages.remove(id);
            carrier->deleteLater();
        };
    });
    QObject::connect(
        &server, &WebServer::handshakeRefused, &app,
        [](const PeerEndpoint &, const QString &why) { say("refused " + why.toUtf8()); });

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    const auto command = [&](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        WebSocketCarrier *page = pages.value(words.value(1).toInt());
        if (words.first() == "quit") {
            QCoreApplication::quit();
        } else if (!page) {
            say("error no page " + words.value(1));
        } else if (words.first() == "send") {
            const QByteArray bytes = QByteArray::fromHex(words.value(2));
            if (page->write(bytes.constData(), bytes.size()) != bytes.size())
                say("error not taken");
        } else if (words.first() == "close") {
            page->close(QWebSocketProtocol::CloseCode(words.value(2).toInt()),
                        QString::fromUtf8(words.mid(3).join(' ')));
        } else if (words.first() == "abort") {
            page->abort();
        }
    };
    QByteArray lines; // what has come of the script, up to a line not yet whole
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) {
            QCoreApplication::quit(); // the script has gone
            return;
        }
        if (got < 0)
            return;
        lines.append(chunk, got);
        for (qsizetype end = lines.indexOf('\n'); end >= 0; end = lines.indexOf('\n')) {
            command(lines.left(end).trimmed());
            lines.remove(0, end + 1);
        }
    });

    if (!server.start(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "pagepeer: %s\n", qUtf8Printable(server.errorString()));
        return 1;
    }
    say("port " + QByteArray::number(server.serverPort()));
    return QCoreApplication::exec();
}
