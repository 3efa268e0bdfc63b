/*
 * Runs the chat's listener and, where CHAT_WEB is defined, the web page's listener over one
 * MyServer, and logs what becomes of them. The constructor wires the log, the server and the web
 * server together; start() opens the listeners, reload() moves them, and stop() logs their end and
 * takes everything down. _settings ties these together: a move that falls back writes the old
 * endpoint into it, so that stop() and the next reload() work from where a listener really is.
 * After stop() the server is gone, and reload() and stop() return at once.
 */
#include "service.h"

#include "eventtexts.h"
#include "myserver.h"
#ifdef CHAT_WEB
#include "webserver.h"
#include "websocketcarrier.h"
#endif

#include <QTcpServer>

namespace {

// Why a listener that failed as error says cannot listen on address, in words for the
// administrator.
QString listenFailure(QAbstractSocket::SocketError error, const QString &errorString,
                      const QHostAddress &address)
{
    // The system's word for a scope that names no interface.
    if (error == QAbstractSocket::UnsupportedSocketOperationError && !address.scopeId().isEmpty())
        return QStringLiteral("this computer has no network interface %1").arg(address.scopeId());
    return errorString;
}

QString listenFailure(const QTcpServer &listener, const QHostAddress &address)
{
    return listenFailure(listener.serverError(), listener.errorString(), address);
}

#ifdef CHAT_WEB
// These three texts begin with the blank that follows the time stamp, and the functions have the
// signature of Listener's function pointers, so that moveListener() can use them as it uses the
// chat's EventText functions.
QString webStarted(const QString &endpoint)
{
    return QStringLiteral(" web page served at ") + endpoint;
}

QString webNotStarted(const QString &endpoint)
{
    return QStringLiteral(" web page not served at ") + endpoint;
}

QString webStopped(const QString &endpoint)
{
    return QStringLiteral(" web page stopped at ") + endpoint;
}
#endif

} // namespace

// The server gets a pointer to _log, so _log has to stay declared before _server in the class:
// built earlier, destroyed later.
Service::Service(const SettingSources &sources, QObject *parent)
    : QObject(parent), _sources(sources), _log(stdout),
      _server(std::make_unique<MyServer>(&_log, nullptr))
{
    _log.follow(_server.get());
#ifdef CHAT_WEB
    _web = std::make_unique<WebServer>();
    _web->setGate(_server.get());
    connect(_web.get(), &WebServer::newConnection, _server.get(), &MyServer::addConnection);
    connect(_web.get(), &WebServer::handshakeRefused, &_log, &ServiceLog::onHandshakeRefused);
#endif
}

Service::~Service()
{
    // After stop() this finds nothing left to end; without a stop() before it, the connections end
    // but no stop lines are logged.
    shutDown();
}

bool Service::start(const ServiceSettings &settings, bool fileRead, QString *failure)
{
    // The limit and the logging are in force before the listener opens, so that the first
    // connection already meets them.
    _settings = settings;
    _log.setLogMessages(settings.logMessages);
    _server->setMaxPerAddress(settings.maxPerAddress);
    logSources(fileRead);
    const QString endpoint = endpointText(settings.address, settings.port);
    if (!_server->startServer(settings.address, settings.port)) {
        _log.write(Priority::Error, EventText::notStarted(endpoint));
        *failure = QStringLiteral("cannot listen on %1: %2")
                       .arg(endpoint, listenFailure(*_server, settings.address));
        return false;
    }
    _log.write(Priority::Info, EventText::started(endpoint));
#ifdef CHAT_WEB
    _web->setHostNames(settings.webHostNames);
    if (settings.webPort != 0) {
        const QHostAddress address = settings.webListenAddress();
        const QString web = endpointText(address, settings.webPort);
        if (!_web->start(address, settings.webPort)) {
            _log.write(Priority::Error, webNotStarted(web));
            *failure = QStringLiteral("cannot listen on %1 for the web page: %2")
                           .arg(web, webListener().failure(address));
            return false;
        }
        _log.write(Priority::Info, webStarted(web));
    }
#endif
    return true;
}

void Service::reload()
{
    if (!_server) // stopped
        return;
    QStringList faults;
    bool fileRead = false;
    const std::optional<ServiceSettings> settings = _sources.read(&faults, &fileRead);
    // One fault leaves the settings as a whole as they were, not just the faulty one.
    if (!settings) {
        for (const QString &fault : std::as_const(faults))
            _log.write(Priority::Warning,
                       QStringLiteral(" configuration not read again, the settings stay: ") +
                           fault);
        return;
    }
    logSources(fileRead);
    const ServiceSettings old = _settings;
    _settings = *settings;
    _log.setLogMessages(_settings.logMessages);
    _server->setMaxPerAddress(_settings.maxPerAddress); // for the connections from now on
    // The first test lets a listener that an earlier move left closed be tried again although the
    // settings are the same. Otherwise an unchanged endpoint is left alone.
    if (!_server->isListening() || _settings.address != old.address || _settings.port != old.port)
        moveListener(chatListener(), old.address, old.port, _settings.address, _settings.port);
#ifdef CHAT_WEB
    _web->setHostNames(_settings.webHostNames);
    // Taken after the chat's move: without a web address of its own the page uses the chat's,
    // which may just have been set back.
    QHostAddress webAddress = _settings.webListenAddress();
    // The first test is true when the page is to be opened or closed, and also when an earlier try
    // failed: with port 8080 set and nothing listening, false differs from true.
    if (_web->isListening() != (_settings.webPort != 0) || webAddress != old.webListenAddress() ||
        _settings.webPort != old.webPort) {
        moveListener(webListener(), old.webListenAddress(), _web->isListening() ? old.webPort : 0,
                     webAddress, _settings.webPort);
        // Stored only when the move fell back, so that an unset web address otherwise stays unset
        // and goes on following the chat's.
        if (webAddress != _settings.webListenAddress())
            _settings.webAddress = webAddress; // where it stays
    }
#endif
}

void Service::stop()
{
    if (!_server)
        return;
    // Logged before shutDown(), which destroys the servers that are asked here.
    if (_server->isListening())
        _log.write(Priority::Info,
                   EventText::stopped(endpointText(_settings.address, _settings.port)));
#ifdef CHAT_WEB
    if (_web->isListening())
        _log.write(Priority::Info,
                   webStopped(endpointText(_settings.webListenAddress(), _settings.webPort)));
#endif
    shutDown();
}

void Service::shutDown()
{
#ifdef CHAT_WEB
    // The web connections' places go with the server that counts them; its WebSockets close,
    // each telling its page why, before the web page's server and their TCP sockets go.
    if (_web)
        _web->setGate(nullptr);
#endif
    _server.reset(); // and every connection with it
#ifdef CHAT_WEB
    _web.reset();
#endif
}

void Service::logSources(bool fileRead)
{
    _log.write(Priority::Info, (fileRead ? QStringLiteral(" configuration read from ")
                                         : QStringLiteral(" no configuration file at ")) +
                                   _sources.file());
}

Service::Listener Service::chatListener()
{
    // The functions hold the bare pointer, so a Listener must not outlive the server; reload()
    // makes one for a move and drops it afterwards.
    MyServer *server = _server.get();
    return {[server](const QHostAddress &address, quint16 port) {
                return server->startServer(address, port);
            },
            [server] { server->close(); },
            [server] { return server->isListening(); },
            [server](const QHostAddress &address) { return listenFailure(*server, address); },
            EventText::started,
            EventText::notStarted,
            EventText::stopped};
}

#ifdef CHAT_WEB
Service::Listener Service::webListener()
{
    WebServer *web = _web.get();
    return {[web](const QHostAddress &address, quint16 port) { return web->start(address, port); },
            [web] { web->close(); },
            [web] { return web->isListening(); },
            [web](const QHostAddress &address) {
                return listenFailure(web->serverError(), web->errorString(), address);
            },
            webStarted,
            webNotStarted,
            webStopped};
}
#endif

void Service::moveListener(const Listener &listener, const QHostAddress &fromAddress,
                           quint16 fromPort, QHostAddress &toAddress, quint16 &toPort)
{
    // Both texts are made first, since toAddress and toPort may be overwritten below: they refer
    // to the caller's settings, or to reload()'s copy of the web address.
    const QString target = endpointText(toAddress, toPort);
    const QString current = endpointText(fromAddress, fromPort);
    const bool wasListening = listener.isListening();
    if (wasListening && toPort != 0) {
        // On its own port the try may fail on the old listener alone: the move then tells.
        QTcpServer trial;
        if (!trial.listen(toAddress, toPort) &&
            !(trial.serverError() == QAbstractSocket::AddressInUseError && toPort == fromPort)) {
            _log.write(Priority::Warning, listener.notStarted(target) + QStringLiteral(": ") +
                                              listenFailure(trial, toAddress) +
                                              QStringLiteral("; it goes on listening at ") +
                                              current);
            toAddress = fromAddress;
            toPort = fromPort;
            return;
        }
        // The trial has to give the endpoint up before the real listener can take it.
        trial.close();
    }
    if (wasListening) {
        _log.write(Priority::Info, listener.stopped(current));
        listener.close();
    }
    if (toPort == 0) // the web page: off from now on
        return;
    if (listener.start(toAddress, toPort)) {
        _log.write(Priority::Info, listener.started(target));
        return;
    }
    // Asked for before the old endpoint is started again, because failure() tells of the last
    // start.
    const QString why = listener.failure(toAddress);
    if (wasListening && listener.start(fromAddress, fromPort)) {
        _log.write(Priority::Warning, listener.notStarted(target) + QStringLiteral(": ") + why);
        _log.write(Priority::Info, listener.started(current));
        toAddress = fromAddress;
        toPort = fromPort;
    } else { // the next reload tries again
        _log.write(Priority::Error, listener.notStarted(target) + QStringLiteral(": ") + why +
                                        QStringLiteral("; it listens nowhere"));
    }
}
