/*
 * Puts a chat load on the users of a login storm and times every delivery. start fills each
 * sender's window; from then on the load feeds itself, as a sender's own copy arriving in onFrame
 * frees a place and sendMore fills it. wait polls the sum of the threads' tallies against
 * expected(). The storm is held by reference and must outlive this object.
 */
#include "chatload.h"

#include "commands.h"
#include "latency.h"
#include "payloadreader.h"
#include "rununtil.h"

#include <algorithm>

// More senders than the storm has users are cut to one per user, and expected() counts with the
// reduced number.
ChatLoad::ChatLoad(LoginStorm &storm, const Size &size)
    : _storm(storm), _size(size), _senders(size_t(std::min(size.senders, storm.size().users))),
      _tallies(size_t(storm.threads())), _peers(_senders.size())
{
    _storm.forEachUser([this](int user, EventLoopPeer &peer) {
        if (user < int(_peers.size()))
            _peers.at(size_t(user)) = &peer;
    });
    _storm.setHandler(
        [this](int user, quint8 code, const QByteArray &payload) { onFrame(user, code, payload); });
}

ChatLoad::~ChatLoad()
{
    // The handler holds this, so it must not stay in the storm after the object is gone.
    _storm.setHandler({});
}

qint64 ChatLoad::expected() const
{
    // With 100 messages and privateEvery 2, 50 are public and 50 private; one sender among 10
    // users then gives 50 * 10 + 50 * 2 = 600 frames.
    const qint64 publicPerSender = _size.privateEvery > 0
                                       ? _size.messages - _size.messages / _size.privateEvery
                                       : _size.messages;
    return qint64(_senders.size()) *
           (publicPerSender * _storm.size().users + (_size.messages - publicPerSender) * 2);
}

void ChatLoad::start()
{
    _startNs = nowNs();
    _storm.forEachUser([this](int user, EventLoopPeer &peer) {
        if (user < int(_senders.size()))
            sendMore(user, peer);
    });
}

bool ChatLoad::wait(int timeoutMs)
{
    const bool arrived =
        runUntil([this] { return delivered() >= expected() || _storm.broken(); }, timeoutMs);
    // The message phase ends with its last frame: the wait for any more is not part of it.
    _seconds = double(nowNs() - _startNs) / 1e9;
    // A surplus frame ends this wait at once and makes the equality below fail.
    runUntil([this] { return delivered() > expected(); }, 200);
    return arrived && delivered() == expected() && !_storm.broken();
}

qint64 ChatLoad::delivered() const
{
    // The counters only grow, so a sum read while the threads run can lag behind but not run
    // ahead.
    qint64 all = 0;
    for (const Tally &tally : _tallies)
        all += tally.delivered.load(std::memory_order_relaxed);
    return all;
}

std::vector<quint32> ChatLoad::latenciesUs()
{
    std::vector<quint32> all;
    // The vectors are plain, so each is read in the thread that fills it. Appending to all without
    // a lock relies on the calls running one after another and being done on return.
    _storm.inEachThread([&](int thread) {
        const std::vector<quint32> &mine = _tallies.at(size_t(thread)).latenciesUs;
        all.insert(all.end(), mine.begin(), mine.end());
    });
    return all;
}

// The text of a message: sender, number, send time, padding.
void ChatLoad::onFrame(int user, quint8 code, const QByteArray &payload)
{
    if (code != cmdPublicMessage && code != cmdPrivateMessage)
        return;
    PayloadReader in(payload);
    in.readString(); // the sender, or the receivers of the sender's own copy
    const QStringList parts = in.readString().split(QLatin1Char(':'));
    if (parts.size() < 3)
        return;
    const qint64 sentNs = parts.at(2).toLongLong();
    // Relies on the storm placing user i in thread i % threads(); otherwise two threads would
    // write one tally.
    Tally &tally = _tallies.at(size_t(user % _storm.threads()));
    tally.latenciesUs.push_back(quint32(std::max<qint64>(0, nowNs() - sentNs) / 1000));
    tally.delivered.store(tally.delivered.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed); // written by this thread alone
    // The number in the text is the sender's, so of a message's deliveries only his own copy frees
    // a place in the window.
    if (parts.at(0).toInt() == user && user < int(_senders.size())) { // his own is back
        --_senders.at(size_t(user)).inFlight;
        sendMore(user, *_peers.at(size_t(user)));
    }
}

void ChatLoad::sendMore(int user, EventLoopPeer &peer)
{
    Sender &sender = _senders.at(size_t(user));
    const int users = _storm.size().users;
    while (sender.inFlight < _size.window && sender.sent < _size.messages) {
        const int seq = sender.sent++;
        ++sender.inFlight;
        QString text = QStringLiteral("%1:%2:%3:").arg(user).arg(seq).arg(nowNs());
        // textSize is a minimum: a longer text is not cut, which would damage the number or the
        // time.
        if (text.size() < _size.textSize)
            text += QString(_size.textSize - text.size(), QLatin1Char('x'));
        // seq counts from 0, so privateEvery 2 picks 1, 3, 5 and so on, messages / privateEvery in
        // all, as expected() reckons.
        const bool isPrivate =
            _size.privateEvery > 0 && seq % _size.privateEvery == _size.privateEvery - 1;
        if (isPrivate) {
            // Spreads the receivers: among 10 users, user 0 sends seq 1 to 8. For seq 7 the sum is
            // 50, which is himself, so it goes to 1.
            int to = (user + 1 + seq * 7) % users;
            if (to == user)
                to = (to + 1) % users;
            peer.send(cmdPrivateMessage, {_storm.name(to), text});
        } else {
            peer.send(cmdPublicMessage, {text});
        }
        ++_sent;
    }
}
