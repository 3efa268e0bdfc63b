#pragma once

#include "myclient.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>

class MyServer;

// A line's priority, as syslog(3) numbers them and the journal reads them.
enum class Priority
{
    Error = 3,
    Warning = 4,
    Info = 6,
};

// Whole lines to a stream, standard output or standard error. When the stream is the journal
// (JOURNAL_STREAM names it), each line begins with its priority, <6> for example, as
// sd-daemon(3) describes; elsewhere the lines are written as they are.
class LogStream
{
public:
    explicit LogStream(std::FILE *file);

    void write(Priority priority, const QString &line);

private:
    std::FILE *_file;
    bool _isJournal;
};

// chat-serverd's log on standard output: one line per event, an ISO 8601 time stamp followed by
// the event's text. It follows a server (follow()): the life of each connection with its peer's
// address, and the chat messages and the errors that the window would show, worded as the
// window's log words them where it has the event. Every text in it that comes from a peer is
// escaped (LogText), so that no peer can make a line of its own.
class ServiceLog : public QObject
{
    Q_OBJECT

public:
    explicit ServiceLog(std::FILE *out, QObject *parent = nullptr);

    // With the texts of the chat messages; without them a message is not logged.
    void setLogMessages(bool logMessages) { _logMessages = logMessages; }
    // Logs what server tells of its connections. The server takes the log for its window, too,
    // for the messages.
    void follow(const MyServer *server);

    // text begins with the blank that follows the time stamp, as the event texts do; the
    // service's own words, with any text of a peer in it escaped.
    void write(Priority priority, const QString &text);

public slots:
    void onMessageToGui(const QString &message, const QString &from, const QStringList &users);
    // Where the window would show an "Error" box.
    void onError(const QString &text);
    void onConnectionAccepted(const PeerEndpoint &peer);
    void onConnectionRefused(const PeerEndpoint &peer, int limit);
    void onLoggedIn(const QString &name, const QString &previousName, const PeerEndpoint &peer);
    void onLoginRefused(const QString &nameAsSent, MyClient::Refusal reason,
                        const PeerEndpoint &peer);
    void onConnectionEnded(const QString &name, const PeerEndpoint &peer, MyClient::End reason);
    // A WebSocket handshake refused by the web page's server: from where, and why (a text that
    // holds what the peer sent, escaped here).
    void onHandshakeRefused(const PeerEndpoint &peer, const QString &why);

private:
    LogStream _out;
    bool _logMessages = false;
};

// The time stamp of a line: the local time with its offset from UTC, to the millisecond,
// 2026-12-24T14:03:07.123+01:00. The local time is looked up once a second.
QString serviceTimeStamp();
