#pragma once

#include "servicelog.h"
#include "settings.h"
#include "settingsources.h"

#include <QObject>

#include <memory>

class MyServer;

// chat-serverd at work: the server core with its log, listening where the settings say. On a
// reload it reads its settings again and moves its listener, as the window's Stop and Start do:
// the users online stay connected.
class Service : public QObject
{
    Q_OBJECT

public:
    explicit Service(const SettingSources &sources, QObject *parent = nullptr);
    ~Service() override;
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Listens with the settings read at start (fileRead: from a file, as SettingSources::read
    // says). Returns false, with the line for standard error in failure, when it cannot.
    bool start(const ServiceSettings &settings, bool fileRead, QString *failure);
    // Reads the settings again. A source that does not read, or an endpoint that cannot be
    // listened on, leaves the listener where it is; the log says why.
    void reload();
    // Stops listening and ends every connection: each peer sees its end.
    void stop();

private:
    void logSources(bool fileRead);
    // Listens on the endpoint of _settings rather than on that of from; the old listener is
    // closed only once the new endpoint has been tried beside it.
    void moveListener(const ServiceSettings &from);

    SettingSources _sources;
    ServiceSettings _settings;
    ServiceLog _log;
    std::unique_ptr<MyServer> _server;
};
