#pragma once

#include "frameparser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <functional>

// A frame as a user received it, its first two strings read (null where it has fewer).
struct ReceivedFrame
{
    bool empty; // a block of size 0, without a code
    quint8 code;
    QByteArray payload;
    QString first;
    QString second;

    // The frame as the wire had it.
    QByteArray wire() const;
};

// A user on the event loop of the thread it lives in, as the programs' own connections are: a
// QTcpSocket whose input the protocol's FrameParser cuts into frames. It keeps the frames, or
// hands each to onFrame when that is set. (WebLoopPeer is the same user over a WebSocket.)
class EventLoopPeer : public QObject
{
public:
    // The payload is valid during the call only.
    using OnFrame = std::function<void(quint8 code, const QByteArray &payload)>;

    // Connects at once to port on host, from the address from if one is given.
    explicit EventLoopPeer(quint16 port, const QHostAddress &host = QHostAddress::LocalHost,
                           const QHostAddress &from = QHostAddress());

    // Frames, as a stream.
    virtual void send(const QByteArray &bytes) { sok.write(bytes); }
    void send(quint8 code, const QStringList &strings = {});

    // Sends a login under name and waits for the answer: true when it is the user list, which is
    // then taken off the frames kept.
    bool logIn(const QString &name, int timeoutMs = 10000);
    // A new user logged in under name, its user list taken; peers owns it.
    static EventLoopPeer *loggedIn(quint16 port, const QString &name,
                                   QList<EventLoopPeer *> &peers);

    int count(quint8 code) const;
    // The frames kept, as the wire had them.
    QByteArray bytes() const;
    // Waits for as many frames as expected holds; takes them off the frames kept when they are
    // those of expected, else says what came.
    bool take(const QByteArray &expected, int timeoutMs = 5000);

    QTcpSocket sok;
    QList<ReceivedFrame> frames;
    OnFrame onFrame;
    // The connection has ended, or failed.
    std::function<void()> onLost;

protected:
    // A peer that carries its frames otherwise: sok stays unconnected.
    EventLoopPeer() = default;
    // The next bytes of the stream that has come.
    void arrived(const char *data, qsizetype size);
    void lost();

private:
    void readFrames();

    FrameParser _parser;
};
