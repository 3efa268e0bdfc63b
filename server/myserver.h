#pragma once

#include "acceptguard.h"
#include "readscheduler.h"
#include "writescheduler.h"

#ifndef CHAT_SERVER_HEADLESS
#include <QColor>
#endif
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <optional>

class MyClient;

// The listener and the registry of users; delivers every frame that goes to more than one peer.
class MyServer : public QTcpServer
{
    Q_OBJECT

public:
    // window receives three signals of every connection object; it may be null.
    MyServer(QObject *window, QObject *parent);

    // Connections the system may hold for the server before it accepts them (capped by the
    // system's own limit, net.core.somaxconn on Linux).
    static constexpr int listenBacklog = 4096;

    bool startServer(const QHostAddress &address, quint16 port);

    // The port that a typed text names: a whole number from 1 to 65535, blanks around it allowed.
    static std::optional<quint16> portFromText(const QString &text);

    // How long an accepted connection may take to log in before it is closed. chat-client logs
    // in the moment it has connected; a connection that has not done so within a minute is held
    // by something else, and each one holds a descriptor and up to 64 KiB of an unfinished frame
    // for as long as it stays.
    static constexpr std::chrono::milliseconds defaultLoginDeadline = std::chrono::seconds(60);

    // The deadline of the connections accepted from now on. The window keeps the default; a
    // test of the deadline cannot wait a minute.
    std::chrono::milliseconds loginDeadline() const { return _loginDeadline; }
    void setLoginDeadline(std::chrono::milliseconds deadline) { _loginDeadline = deadline; }

    ReadScheduler &reads() { return _reads; }
    WriteScheduler &writes() { return _writes; }
    // A connection's error, for the operator: errorToGui() carries it to whoever shows it.
    void reportError(const QString &text) { emit errorToGui(text); }

    // The frame's bytes, or nothing (with a debug line) when it exceeds the block size limit.
    static std::optional<QByteArray> buildFrame(quint8 code, const QStringList &strings = {});

    QStringList onlineUserNames() const;
    bool isValidName(const QString &name) const;
    bool isNameTaken(const QString &name) const;

    void sendUserJoined(const QString &name);
    void sendUserLeft(const QString &name);
    void sendPublicMessage(const QString &message, const QString &from);
    void sendPrivateMessage(const QString &message, const QStringList &users, const QString &from);
    void sendPublicServerMessage(const QString &message);
    void sendPrivateServerMessage(const QString &message, const QStringList &users);

signals:
#ifndef CHAT_SERVER_HEADLESS
    // For lines of the window's log in the window's colours; nothing emits it.
    void addLogToGui(const QString &string, const QColor &color = Qt::black);
#endif
    // A connection's error, in the text of the box the operator's window shows for it.
    void errorToGui(const QString &text);

public slots:
    void onMessageFromGui(const QString &message, const QStringList &users);
    void onRemoveUser(MyClient *client);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Writes one frame to each registered connection that wants it, in registry order.
    template <typename Wants> void deliver(const std::optional<QByteArray> &frame, Wants wants);
    // Closes the connections whose login deadline has passed, and waits for the next one.
    void closeLateLogins();

    QList<MyClient *> _clients; // in order of acceptance; owned as QObject children
    QObject *_window;
    ReadScheduler _reads;
    WriteScheduler _writes;
    AcceptGuard _acceptGuard{this}; // accepting waits while descriptors have run out
    std::chrono::milliseconds _loginDeadline = defaultLoginDeadline;
    QTimer _lateLogins; // one for all connections: a timer each would cost each user its memory
};
