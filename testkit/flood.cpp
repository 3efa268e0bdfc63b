/*
 * Floods a server with one kind of frame and measures how a pair of ordinary users fares
 * meanwhile. Flooder hands its peer a source, either a single batch from flood or a timed stream
 * from floodFor. In FloodBesideAPair, ask has A send a public message with its number and send
 * time, and onFrameOfB reads both back at B to record arrival and latency. logIn comes first, so
 * that both know each other before anything is measured.
 */
#include "flood.h"

#include "commands.h"
#include "frame.h"
#include "latency.h"
#include "payloadreader.h"
#include "rununtil.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

QByteArray frameOf(quint8 code, const QStringList &strings)
{
    return Frame::build(code, strings).value();
}

} // namespace

Flooder::Flooder(quint16 port, FloodKind kind) : _kind(kind), _peer(port) {}

QString Flooder::kindName(FloodKind kind)
{
    switch (kind) {
    case FloodKind::EmptyBlocks:
        return QStringLiteral("empty blocks");
    case FloodKind::UnassignedCodes:
        return QStringLiteral("unassigned codes");
    case FloodKind::RefusedLogins:
        return QStringLiteral("refused logins");
    case FloodKind::BigMessages:
        return QStringLiteral("big messages");
    }
    return QString();
}

QByteArray Flooder::frame(FloodKind kind)
{
    switch (kind) {
    case FloodKind::EmptyBlocks:
        return QByteArray(2, '\0');
    case FloodKind::UnassignedCodes:
        // Size 1 in two bytes, then the code without a payload. The length is given because the
        // literal starts with a zero byte, where a plain C string would end.
        return QByteArray("\0\1\x63", 3);
    case FloodKind::RefusedLogins:
        return frameOf(cmdLogin, {QStringLiteral("no")}); // too short a name
    case FloodKind::BigMessages:
        // Relayed with the sender's name, it fills a block: 1 + 4 + 16 + 4 + 2 * 32743 = 65535.
        return frameOf(cmdPublicMessage, {QString(32743, QLatin1Char('x'))});
    }
    return QByteArray();
}

void Flooder::logIn()
{
    if (logsIn())
        _peer.send(frameOf(cmdLogin, {QString::fromLatin1(name)}));
}

void Flooder::flood(qint64 frames)
{
    // The whole batch is built in memory at once: a million empty blocks are 2,000,000 bytes.
    auto bytes = std::make_optional(frame(_kind).repeated(frames));
    // The first call takes the bytes out and leaves nullopt, so the second call ends the sending.
    _peer.start([bytes]() mutable { return std::exchange(bytes, std::nullopt); }, reading());
}

void Flooder::floodFor(double seconds, double perSecond)
{
    const QByteArray one = frame(_kind);
    // Flat out, about 64 KiB a write.
    const QByteArray chunk = one.repeated(std::max<qsizetype>(1, 65536 / one.size()));
    const qint64 startNs = nowNs();
    const qint64 endNs = startNs + qint64(seconds * 1e9);
    qint64 frames = 0;
    _peer.start(
        [=]() mutable -> std::optional<QByteArray> {
            const qint64 now = nowNs();
            // Looked at only when the source is asked, so a chunk handed over just before the end
            // may still be going out after it.
            if (now >= endNs)
                return std::nullopt;
            if (perSecond <= 0)
                return chunk;
            // Frame n is due n / perSecond after the start: at 1000 a second, frame 5 after 5 ms.
            // Counting from the start lets a late source catch up instead of drifting.
            if (now < startNs + qint64(double(frames) * 1e9 / perSecond))
                return QByteArray();
            ++frames;
            return one;
        },
        reading());
}

ThreadPeer::Reading Flooder::reading() const
{
    // With refused logins nothing is read, so whatever the server answers stays waiting in the
    // connection; for the other kinds it is read and thrown away.
    return _kind == FloodKind::RefusedLogins ? ThreadPeer::Reading::None
                                             : ThreadPeer::Reading::Drop;
}

FloodBesideAPair::FloodBesideAPair(quint16 port, FloodKind kind)
    : flooder(port, kind), _a(port), _b(port)
{}

FloodBesideAPair::~FloodBesideAPair()
{
    _a.stop();
    _b.stop(); // before the members its handler uses go
}

bool FloodBesideAPair::logIn(int timeoutMs)
{
    _a.send(frameOf(cmdLogin, {QString::fromLatin1(nameA)}));
    _a.start({}, ThreadPeer::Reading::Frames, [this](const QByteArray &frame) {
        _rosterA.note(FrameSplitter::code(frame), FrameSplitter::payload(frame));
    });
    _b.send(frameOf(cmdLogin, {QString::fromLatin1(nameB)}));
    _b.start({}, ThreadPeer::Reading::Frames,
             [this](const QByteArray &frame) { onFrameOfB(frame); });
    flooder.logIn();
    // Each of the pair must know the other, and the flooder too if he logs in.
    const int others = flooder.logsIn() ? 2 : 1;
    // A loss ends the wait as well, so pairLost is asked again before this counts as success.
    return runUntil(
               [&] { return (_rosterA.knows(others) && _rosterB.knows(others)) || pairLost(); },
               timeoutMs) &&
           !pairLost();
}

void FloodBesideAPair::ask()
{
    _a.send(frameOf(cmdPublicMessage, {QStringLiteral("%1:%2").arg(_sent++).arg(nowNs())}));
}

int FloodBesideAPair::received() const
{
    // B's handler appends in its peer's thread while the caller reads, hence the lock in each
    // getter.
    const QMutexLocker lock(&_mutex);
    return int(_arrivals.size());
}

QList<int> FloodBesideAPair::arrivals() const
{
    const QMutexLocker lock(&_mutex);
    return _arrivals;
}

std::vector<quint32> FloodBesideAPair::latenciesUs() const
{
    const QMutexLocker lock(&_mutex);
    return _latencies;
}

void FloodBesideAPair::onFrameOfB(const QByteArray &frame)
{
    const quint8 code = FrameSplitter::code(frame);
    PayloadReader in(FrameSplitter::payload(frame));
    // Noted before the filter below, as the roster is fed by other codes than the public message.
    _rosterB.note(code, FrameSplitter::payload(frame));
    // The strings are read in order: this takes the name, so the next read gives the text. Public
    // messages under other names are passed over.
    if (code != cmdPublicMessage || in.readString() != QLatin1String(nameA))
        return;
    const QString text = in.readString();
    const int message = text.section(QLatin1Char(':'), 0, 0).toInt();
    const qint64 sentNs = text.section(QLatin1Char(':'), 1, 1).toLongLong();
    {
        const QMutexLocker lock(&_mutex);
        _arrivals.append(message);
        // Nanoseconds become microseconds; a negative difference counts as 0 instead of wrapping
        // to a huge unsigned value.
        _latencies.push_back(quint32(std::max<qint64>(0, nowNs() - sentNs) / 1000));
    }
    // Called with the mutex released, so the callback may use received() or arrivals() without a
    // deadlock.
    if (onArrival)
        onArrival(message);
}
