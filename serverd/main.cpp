// chat-serverd: the chat server without a window, as a service of the local network. It listens
// on the address and port of its options, logs what happens on standard output, and stops on
// SIGTERM or SIGINT.

#include "eventtexts.h"
#include "manyconnections.h"
#include "myserver.h"
#include "porttext.h"
#include "servicelog.h"
#include "stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr int listenFailed = 1;
constexpr int badUsage = 2;

// One line on standard error that says what is wrong; the exit status.
int fail(int status, const QString &what)
{
    std::fprintf(stderr, "chat-serverd: %s\n", qUtf8Printable(what));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    prepareForManyConnections(); // before the application object, which picks the event loop
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("chat-serverd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CHAT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The chat server of the local network, without a window: it logs the "
                       "users' comings and goings and their messages on standard output."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption addressOption(
        {QStringLiteral("a"), QStringLiteral("address")},
        QStringLiteral("The numeric IPv4 or IPv6 address to listen on: one of this computer's, "
                       "or 0.0.0.0 or :: for all of them."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("The port to listen on, 1 to 65535."),
                                        QStringLiteral("port"), QStringLiteral("1234"));
    parser.addOptions({addressOption, portOption});
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(badUsage, parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(); // and exits
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(badUsage, QStringLiteral("unexpected argument \"%1\"")
                                  .arg(parser.positionalArguments().constFirst()));
    const QString addressText = parser.value(addressOption);
    QHostAddress address;
    if (!address.setAddress(addressText))
        return fail(badUsage,
                    QStringLiteral("--address \"%1\" is no numeric IPv4 or IPv6 address (host "
                                   "and interface names are not looked up)")
                        .arg(addressText));
    const std::optional<quint16> port = portFromText(parser.value(portOption));
    if (!port)
        return fail(badUsage, QStringLiteral("--port \"%1\" is no whole number from 1 to 65535")
                                  .arg(parser.value(portOption)));

    ServiceLog log(stdout);
    auto server = std::make_unique<MyServer>(&log, nullptr);
    QObject::connect(server.get(), &MyServer::errorToGui, &log, &ServiceLog::onError);
    const QString endpoint = address.toString() + QLatin1Char(':') + QString::number(*port);
    if (!server->startServer(address, *port)) {
        log.write(EventText::notStarted(endpoint));
        return fail(listenFailed,
                    QStringLiteral("cannot listen on %1: %2").arg(endpoint, server->errorString()));
    }
    log.write(EventText::started(endpoint));

    const StopSignals stops;
    QObject::connect(&stops, &StopSignals::stopRequested, &app, [&] {
        log.write(EventText::stopped(endpoint));
        server.reset(); // and every connection with it: each peer sees its end
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
