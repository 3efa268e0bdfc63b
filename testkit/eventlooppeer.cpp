/*
 * Plays one chat user over a TCP socket and lets the caller wait for and compare what the server
 * sends. Bytes from the socket go through readFrames() and arrived() into the parser, and each
 * finished frame goes either to onFrame or to the frames list. logIn(), count(), bytes() and
 * take() work on that list, so they see nothing that arrived while onFrame was set.
 */
#include "eventlooppeer.h"

#include "commands.h"
#include "frame.h"
#include "framesplitter.h"
#include "payloadreader.h"
#include "rununtil.h"

#include <QDebug>

#include <algorithm>

QByteArray ReceivedFrame::wire() const
{
    if (empty)
        return QByteArray(2, '\0');
    // The size counts the code byte too and goes out high byte first: a payload of 300 bytes gives
    // 301, written as 01 2d.
    const qsizetype size = 1 + payload.size();
    QByteArray bytes;
    bytes.append(char(size >> 8)).append(char(size & 0xff)).append(char(code)).append(payload);
    return bytes;
}

EventLoopPeer::EventLoopPeer(quint16 port, const QHostAddress &host, const QHostAddress &from)
{
    connect(&sok, &QTcpSocket::readyRead, this, &EventLoopPeer::readFrames);
    connect(&sok, &QTcpSocket::disconnected, this, &EventLoopPeer::lost);
    connect(&sok, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A connection that is refused never emits disconnected, so its error has to report the
        // loss.
        if (sok.state() != QAbstractSocket::ConnectedState)
            lost();
    });
    if (!from.isNull())
        sok.bind(from);
    sok.connectToHost(host, port);
}

void EventLoopPeer::send(quint8 code, const QStringList &strings)
{
    send(Frame::build(code, strings).value());
}

bool EventLoopPeer::logIn(const QString &name, int timeoutMs)
{
    send(cmdLogin, {name});
    // Looks at the oldest frame kept, so the list must be empty before the login is sent.
    if (!runUntil([this] { return !frames.isEmpty(); }, timeoutMs) ||
        frames.first().code != cmdUserList) {
        qWarning() << "no user list for" << name;
        return false;
    }
    frames.removeFirst();
    return true;
}

EventLoopPeer *EventLoopPeer::loggedIn(quint16 port, const QString &name,
                                       QList<EventLoopPeer *> &peers)
{
    auto *peer = new EventLoopPeer(port);
    peers.append(peer);
    peer->logIn(name);
    return peer;
}

int EventLoopPeer::count(quint8 code) const
{
    return int(std::count_if(frames.begin(), frames.end(), [code](const ReceivedFrame &f) {
        return !f.empty && f.code == code;
    }));
}

QByteArray EventLoopPeer::bytes() const
{
    QByteArray all;
    for (const ReceivedFrame &f : frames)
        all += f.wire();
    return all;
}

bool EventLoopPeer::take(const QByteArray &expected, int timeoutMs)
{
    const QList<QByteArray> wanted = FrameSplitter::split(expected);
    runUntil([&] { return frames.size() >= wanted.size(); }, timeoutMs);
    // The wait may have timed out, so the count is checked again before at(i) is used. Frames
    // beyond the expected ones stay for the next call.
    bool same = frames.size() >= wanted.size();
    for (qsizetype i = 0; same && i < wanted.size(); ++i)
        same = frames.at(i).wire() == wanted.at(i);
    if (!same) {
        qWarning() << "expected" << expected.left(40).toHex(' ') << "got"
                   << bytes().left(40).toHex(' ');
        return false;
    }
    frames.erase(frames.begin(), frames.begin() + wanted.size());
    return true;
}

void EventLoopPeer::readFrames()
{
    // All that has arrived at once: this user is as fast a reader as there is.
    const QByteArray bytes = sok.readAll();
    arrived(bytes.constData(), bytes.size());
}

void EventLoopPeer::lost()
{
    if (onLost)
        onLost();
}

void EventLoopPeer::arrived(const char *data, qsizetype size)
{
    _parser.append(data, size);
    // One read can hold several frames or only part of one, hence the loop.
    while (const std::optional<FrameParser::Frame> frame = _parser.next()) {
        if (onFrame) {
            if (!frame->empty)
                onFrame(frame->code, frame->payload);
            continue;
        }
        PayloadReader in(frame->payload);
        // Copies the payload's bytes, since the parser's are valid only for now and the list
        // outlives them.
        ReceivedFrame received{frame->empty, frame->code,
                               QByteArray(frame->payload.constData(), frame->payload.size()),
                               QString(), QString()};
        received.first = in.readString();
        received.second = in.readString();
        frames.append(received);
    }
}
