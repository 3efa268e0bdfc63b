#pragma once

#include "commands.h"
#include "frame.h"
#include "latency.h"
#include "threadpeer.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <atomic>
#include <optional>

// A peer that has a window log numbered lines ("line 1", "line 2", ...) on demand, from a thread
// of its own, a hundred frames at a time, as fast as the window takes them: as a user of the
// server window, logged in on 127.0.0.1:1234 as sender_1, what comes back dropped; or as the
// server of a client window, which connects to port() and whose login it accepts with an empty
// user list, the lines then coming from sender_1.
class LineSender
{
public:
    enum class As
    {
        User,
        Server,
    };

    explicit LineSender(As as) : _as(as), _peer(as == As::User ? 1234 : 0)
    {
        if (as == As::User) {
            _peer.send(Frame::build(cmdLogin, {QStringLiteral("sender_1")}).value());
            _loggedIn = true;
        }
        _peer.start(
            [this, accepted = as == As::User, sent = 0]() mutable -> std::optional<QByteArray> {
                if (!_loggedIn)
                    return QByteArray();
                if (!accepted) {
                    accepted = true;
                    return Frame::build(cmdUserList, {QString()}).value();
                }
                int n = std::min(100, _upTo - sent);
                if (_perSecond > 0) { // as many as the pace allows by now
                    const qint64 ms = (nowNs() - _pacedSinceNs) / 1'000'000;
                    n = int(std::min<qint64>(n, _paced + ms * _perSecond / 1000 - sent));
                }
                if (n <= 0)
                    return QByteArray();
                QByteArray frames;
                for (int i = sent + 1; i <= sent + n; ++i) {
                    const QString text = QStringLiteral("line %1").arg(i);
                    frames += _as == As::User ? Frame::build(cmdPublicMessage, {text}).value()
                                              : Frame::build(cmdPublicMessage,
                                                             {QStringLiteral("sender_1"), text})
                                                    .value();
                }
                sent += n;
                return frames;
            },
            as == As::User ? ThreadPeer::Reading::Drop : ThreadPeer::Reading::Frames,
            [this](const QByteArray &) { _loggedIn = true; });
    }

    bool connected() const { return _peer.connected(); }
    // Where a client window connects, for As::Server.
    quint16 port() const { return _peer.port(); }
    // Sends the lines after those sent so far, up to last: as fast as the window takes them, or
    // perSecond lines a second.
    void sendUpTo(int last, int perSecond = 0)
    {
        _perSecond = 0;
        _paced = _upTo.load();
        _pacedSinceNs = nowNs();
        _upTo = last;
        _perSecond = perSecond;
    }

    // The number of a line of the window's log that came from here ("... line 42",
    // "... line 42 to all"), -1 for another line.
    static int numberOf(const QString &line)
    {
        static const QRegularExpression sent(QStringLiteral(": line (\\d+)( to all)?$"));
        const QRegularExpressionMatch match = sent.match(line);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

private:
    As _as;
    std::atomic<bool> _loggedIn{false};
    std::atomic<int> _upTo{0};
    std::atomic<int> _perSecond{0};
    std::atomic<int> _paced{0}; // the lines sent before the pace began, and when it began
    std::atomic<qint64> _pacedSinceNs{0};
    ThreadPeer _peer; // last: its thread ends before the rest goes
};
