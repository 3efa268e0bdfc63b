#include "service.h"

#include "eventtexts.h"
#include "myserver.h"

#include <QTcpServer>

namespace {

// Why listener cannot listen on address, in words for the administrator.
QString listenFailure(const QTcpServer &listener, const QHostAddress &address)
{
    // The system's word for a scope that names no interface.
    if (listener.serverError() == QAbstractSocket::UnsupportedSocketOperationError &&
        !address.scopeId().isEmpty())
        return QStringLiteral("this computer has no network interface %1").arg(address.scopeId());
    return listener.errorString();
}

} // namespace

Service::Service(const SettingSources &sources, QObject *parent)
    : QObject(parent), _sources(sources), _log(stdout),
      _server(std::make_unique<MyServer>(&_log, nullptr))
{
    _log.follow(_server.get());
}

Service::~Service() = default;

bool Service::start(const ServiceSettings &settings, bool fileRead, QString *failure)
{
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
    return true;
}

void Service::reload()
{
    if (!_server) // stopped
        return;
    QStringList faults;
    bool fileRead = false;
    const std::optional<ServiceSettings> settings = _sources.read(&faults, &fileRead);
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
    if (!_server->isListening() || _settings.address != old.address || _settings.port != old.port)
        moveListener(old);
}

void Service::stop()
{
    if (!_server)
        return;
    if (_server->isListening())
        _log.write(Priority::Info,
                   EventText::stopped(endpointText(_settings.address, _settings.port)));
    _server.reset(); // and every connection with it
}

void Service::logSources(bool fileRead)
{
    _log.write(Priority::Info, (fileRead ? QStringLiteral(" configuration read from ")
                                         : QStringLiteral(" no configuration file at ")) +
                                   _sources.file());
}

void Service::moveListener(const ServiceSettings &from)
{
    const QString target = endpointText(_settings.address, _settings.port);
    const QString current = endpointText(from.address, from.port);
    const bool wasListening = _server->isListening();
    if (wasListening) {
        // On its own port the try may fail on the old listener alone: the move then tells.
        QTcpServer trial;
        if (!trial.listen(_settings.address, _settings.port) &&
            !(trial.serverError() == QAbstractSocket::AddressInUseError &&
              _settings.port == from.port)) {
            _log.write(Priority::Warning, EventText::notStarted(target) + QStringLiteral(": ") +
                                              listenFailure(trial, _settings.address) +
                                              QStringLiteral("; it goes on listening at ") +
                                              current);
            _settings.address = from.address;
            _settings.port = from.port;
            return;
        }
        trial.close();
        _log.write(Priority::Info, EventText::stopped(current));
        _server->close();
    }
    if (_server->startServer(_settings.address, _settings.port)) {
        _log.write(Priority::Info, EventText::started(target));
        return;
    }
    const QString why = listenFailure(*_server, _settings.address);
    if (wasListening && _server->startServer(from.address, from.port)) {
        _log.write(Priority::Warning, EventText::notStarted(target) + QStringLiteral(": ") + why);
        _log.write(Priority::Info, EventText::started(current));
        _settings.address = from.address;
        _settings.port = from.port;
    } else { // the next reload tries again
        _log.write(Priority::Error, EventText::notStarted(target) + QStringLiteral(": ") + why +
                                        QStringLiteral("; it listens nowhere"));
    }
}
