/*
 * Has one user send rounds of numbered messages through a server and checks that every recipient
 * gets each one in order, if asked beside a client that never reads. logIn starts the peers and
 * waits until their rosters are full; run then raises _go, and nextRound begins to hand the
 * sender's peer its bytes. Each frame that comes back passes through onFrame, whose counters steer
 * nextRound and end the wait in run. The counters and flags are atomic because the peers' threads
 * write them while the caller polls.
 */
#include "burst.h"

#include "commands.h"
#include "frame.h"
#include "latency.h"
#include "payloadreader.h"
#include "rununtil.h"

#include <algorithm>

Burst::Burst(quint16 port, const Size &size) : _size(size), _port(port)
{
    // The bound is inclusive because index 0 is the sender: readers = 2 makes sender_1, reader001
    // and reader002.
    for (int i = 0; i <= size.readers; ++i) {
        const QString name = i == 0 ? QString::fromLatin1(senderName)
                                    : QStringLiteral("reader%1").arg(i, 3, 10, QLatin1Char('0'));
        _recipients.push_back(std::make_unique<Recipient>(port, name));
    }
    _sender = _recipients.front().get();
}

Burst::~Burst()
{
    for (auto &r : _recipients)
        r->peer.stop(); // before the members their handlers use go
}

QString Burst::sequenceText(qint64 seq, int size)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString text(size, QLatin1Char('0'));
    // Ends early once seq is used up, and the rest stays '0'. For seq 125 and size 3: 125 % 62 =
    // 1, then 125 / 62 = 2, so "120"; at size 1 only "1" is left, the same text as for seq 1.
    for (int i = 0; i < size && seq > 0; ++i, seq /= 62)
        text[i] = QLatin1Char(digits[seq % 62]);
    return text;
}

QByteArray Burst::roundBytes(qint64 first, qint64 count, int textSize)
{
    QByteArray bytes;
    for (qint64 seq = first; seq < first + count; ++seq)
        bytes += Frame::build(cmdPublicMessage, {sequenceText(seq, textSize)}).value();
    return bytes;
}

QByteArray Burst::relayed(qint64 seq, int textSize)
{
    return Frame::build(cmdPublicMessage,
                        {QString::fromLatin1(senderName), sequenceText(seq, textSize)})
        .value();
}

bool Burst::logIn(int timeoutMs)
{
    for (auto &recipient : _recipients) {
        Recipient *r = recipient.get();
        // Queued before start, so the login goes out ahead of whatever the source returns.
        r->peer.send(Frame::build(cmdLogin, {r->name}).value());
        r->peer.start(r == _sender ? ThreadPeer::Source([this] { return nextRound(); })
                                   : ThreadPeer::Source(),
                      ThreadPeer::Reading::Frames,
                      [this, r](const QByteArray &frame) { onFrame(*r, frame); });
    }
    const int others = recipients() - 1;
    const auto refused = [this] {
        return std::any_of(_recipients.begin(), _recipients.end(),
                           [](const auto &r) { return r->roster.refused(); });
    };
    // The wait also ends on a refusal, a loss or the timeout, so allKnow is asked again to tell
    // success from these.
    if (!runUntil([&] { return allKnow(others) || refused() || anyLost(); }, timeoutMs) ||
        !allKnow(others))
        return false;
    // Set before the staller logs in, so that his join is recorded in events while those of the
    // recipients themselves are not.
    _settled = true;
    if (_size.stallerBuffer <= 0)
        return true;
    _staller = std::make_unique<ThreadPeer>(_port, _size.stallerBuffer);
    _staller->send(Frame::build(cmdLogin, {QString::fromLatin1(stallerName)}).value());
    return runUntil([&] { return allKnow(others + 1) || refused() || anyLost(); }, timeoutMs) &&
           allKnow(others + 1);
}

bool Burst::run(int timeoutMs)
{
    _startNs = nowNs();
    _go = true;
    const auto delivered = [this] {
        // sent() is needed because the counts also match expected() before the first round and
        // between rounds. A lost recipient counts as finished here, so that he does not use up the
        // timeout.
        return sent() && std::all_of(_recipients.begin(), _recipients.end(), [this](const auto &r) {
                   return r->frames >= expected() || r->peer.ended();
               });
    };
    runUntil(delivered, timeoutMs);
    // Stricter than the wait: a surplus frame satisfies >= above but fails the equality here.
    return delivered() && !anyLost() &&
           std::all_of(_recipients.begin(), _recipients.end(),
                       [this](const auto &r) { return r->frames == expected(); });
}

std::optional<QByteArray> Burst::nextRound()
{
    // Empty bytes mean nothing to send yet, ask again; nullopt ends the sending for good.
    if (!_go)
        return QByteArray();
    const qint64 round = _roundsSent;
    if (round > 0) {
        // The next round once the sender has his own copies of this one.
        if (_sender->frames < round * _size.messages && !anyLost())
            return QByteArray();
        if (anyLost() || round == _size.rounds || _lastRound)
            return std::nullopt;
        // If the leave is seen while the third round is out, the fourth goes with this set, and
        // the call after its copies are back returns nullopt.
        _lastRound = _stallerToldNs != 0;
    }
    QByteArray bytes = roundBytes(round * _size.messages, _size.messages, _size.textSize);
    // Raised before the bytes are handed over, so expected() already covers them when the first
    // one arrives.
    ++_roundsSent;
    return bytes;
}

void Burst::onFrame(Recipient &recipient, const QByteArray &frame)
{
    const quint8 code = FrameSplitter::code(frame);
    const QByteArray payload = FrameSplitter::payload(frame);
    recipient.roster.note(code, payload);
    if (code == cmdPublicMessage) {
        const qint64 n = recipient.frames;
        // Compares the whole frame, and only until the first mismatch, so that later ones do not
        // overwrite its number.
        if (recipient.firstOutOfOrder < 0 && frame != relayed(n, _size.textSize))
            recipient.firstOutOfOrder = n;
        recipient.bytes += frame.size();
        recipient.lastNs = nowNs();
        // Raised last: whoever sees the final count also finds bytes and lastNs up to date.
        ++recipient.frames;
    } else if ((code == cmdUserJoined || code == cmdUserLeft) && _settled) {
        const QString name = PayloadReader(payload).readString();
        {
            const QMutexLocker lock(&recipient.mutex);
            recipient.events.append((code == cmdUserJoined ? QLatin1Char('+') : QLatin1Char('-')) +
                                    name);
        }
        if (code == cmdUserLeft && name == QLatin1String(stallerName)) {
            qint64 none = 0;
            // Swaps only while the value is still 0, so the first recipient told sets the time and
            // the others leave it alone.
            _stallerToldNs.compare_exchange_strong(none, nowNs());
        }
    }
}

QStringList Burst::events(int recipient) const
{
    const Recipient &r = *_recipients.at(size_t(recipient));
    const QMutexLocker lock(&r.mutex);
    return r.events;
}

qint64 Burst::lastNs() const
{
    qint64 last = 0;
    for (const auto &r : _recipients)
        last = std::max<qint64>(last, r->lastNs);
    return last;
}

std::vector<double> Burst::cpuSeconds() const
{
    std::vector<double> seconds;
    for (const auto &r : _recipients)
        seconds.push_back(r->peer.cpuSeconds());
    return seconds;
}

bool Burst::stallerDropped() const
{
    // With nobody left to be told, the staller's own stream tells.
    return _staller && (_stallerToldNs != 0 || _staller->endsWithin(2000));
}

bool Burst::anyLost() const
{
    return std::any_of(_recipients.begin(), _recipients.end(),
                       [](const auto &r) { return r->peer.ended(); });
}

bool Burst::allKnow(int others) const
{
    return std::all_of(_recipients.begin(), _recipients.end(),
                       [others](const auto &r) { return r->roster.knows(others); });
}
