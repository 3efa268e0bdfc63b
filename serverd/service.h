#pragma once

#include "servicelog.h"
#include "settings.h"
#include "settingsources.h"

#include <QObject>

#include <functional>
#include <memory>

class MyServer;
class WebServer;

// chat-serverd at work: the server core with its log, listening where the settings say, and the
// chat's web page where they ask for it (web-port), whose WebSocket users are users of the same
// server. On a reload it reads its settings again and moves its listeners, as the window's Stop
// and Start do: the users online stay connected.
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
    // Stops listening and ends every connection: each peer sees its end, a web page's with the
    // close reason "the server stops".
    void stop();

private:
    // A listener as the moves see it: the chat's or the web page's.
    struct Listener
    {
        std::function<bool(const QHostAddress &, quint16)> start;
        std::function<void()> close;
        std::function<bool()> isListening;
        std::function<QString(const QHostAddress &)> failure; // why the last start failed
        // The lines of its start, of its failed start and of its stop at an endpoint.
        QString (*started)(const QString &);
        QString (*notStarted)(const QString &);
        QString (*stopped)(const QString &);
    };
    Listener chatListener();
    Listener webListener();

    void logSources(bool fileRead);
    // Listens on the endpoint to (port 0: nowhere) rather than on from; the old listener is
    // closed only once the new endpoint has been tried beside it. Where the move fails, to is set
    // to where it listens.
    void moveListener(const Listener &listener, const QHostAddress &fromAddress, quint16 fromPort,
                      QHostAddress &toAddress, quint16 &toPort);
    // Ends every connection and the listeners.
    void shutDown();

    SettingSources _sources;
    ServiceSettings _settings;
    ServiceLog _log;
    std::unique_ptr<MyServer> _server;
#ifdef CHAT_WEB
    std::unique_ptr<WebServer> _web;
#endif
};
