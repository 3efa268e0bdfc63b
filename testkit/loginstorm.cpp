#include "loginstorm.h"

#include "commands.h"
#include "cputime.h"
#include "latency.h"
#include "rununtil.h"

#include <algorithm>

LoginStorm::LoginStorm(const QHostAddress &host, quint16 port, const Size &size)
    : _host(host), _port(port), _size(size), _users(size_t(std::max(0, size.users)))
{
    // Zero threads still make one share, whose null thread has inThread() call the function
    // directly.
    const int threads = std::max(1, size.threads);
    for (int t = 0; t < threads; ++t)
        _shares.push_back(
            {size.threads > 0 ? std::make_unique<PeerThread>() : nullptr, t, {}, Handler()});
}

LoginStorm::~LoginStorm()
{
    // Peers must go in their own threads while those still run; _shares, declared after _users,
    // would otherwise stop the threads first.
    closeAll();
}

QString LoginStorm::name(int user) const
{
    return _size.prefix + QStringLiteral("%1").arg(user, _size.digits, 10, QLatin1Char('0'));
}

void LoginStorm::start()
{
    _startNs = nowNs();
    // 256 logins over 3 shares make 85 each, 255 in all; the floor of 1 keeps every share going
    // when inFlight is below the number of shares.
    const int perShare = std::max(1, _size.inFlight / int(_shares.size()));
    for (Share &share : _shares) {
        inThread(share, [this, &share, perShare] {
            for (int i = 0; i < perShare; ++i)
                connectNext(share);
        });
    }
}

bool LoginStorm::wait(int timeoutMs)
{
    const bool loggedIn =
        runUntil([this] { return _loggedIn == _size.users || broken(); }, timeoutMs);
    _loggedInSeconds = double(nowNs() - _startNs) / 1e9;
    const bool settled =
        loggedIn &&
        runUntil([this] { return _knowEveryone == _size.users || broken(); }, timeoutMs);
    _settledSeconds = double(nowNs() - _startNs) / 1e9;
    // runUntil() also returns true when the storm broke, so both conditions are asked again here.
    return settled && _knowEveryone == _size.users && !broken();
}

std::vector<quint32> LoginStorm::loginLatenciesUs()
{
    std::vector<quint32> all;
    inEachThread([&](int thread) {
        const std::vector<quint32> &mine = _shares.at(size_t(thread)).latenciesUs;
        all.insert(all.end(), mine.begin(), mine.end());
    });
    return all;
}

void LoginStorm::setHandler(const Handler &handler)
{
    for (Share &share : _shares)
        inThread(share, [&] { share.handler = handler; });
}

void LoginStorm::forEachUser(const std::function<void(int user, EventLoopPeer &peer)> &function)
{
    for (size_t t = 0; t < _shares.size(); ++t) {
        inThread(_shares.at(t), [&] {
            // With 3 shares, thread 1 takes users 1, 4, 7 and so on.
            for (size_t user = t; user < _users.size(); user += _shares.size()) {
                if (_users.at(user).peer)
                    function(int(user), *_users.at(user).peer);
            }
        });
    }
}

void LoginStorm::inEachThread(const std::function<void(int thread)> &function)
{
    for (size_t t = 0; t < _shares.size(); ++t)
        inThread(_shares.at(t), [&] { function(int(t)); });
}

std::vector<double> LoginStorm::threadCpuSeconds()
{
    std::vector<double> seconds;
    inEachThread([&](int) { seconds.push_back(::threadCpuSeconds()); });
    return seconds;
}

void LoginStorm::closeAll()
{
    // Set before the first peer goes, or the disconnects, and the leaves told to those still
    // online, would be counted.
    _closing = true;
    for (size_t t = 0; t < _shares.size(); ++t) {
        inThread(_shares.at(t), [&] {
            for (size_t user = t; user < _users.size(); user += _shares.size())
                _users.at(user).peer.reset(); // aborts its connection
        });
    }
}

void LoginStorm::inThread(Share &share, const std::function<void()> &function)
{
    // run() blocks, so callers may capture locals by reference; called from the share's own thread
    // it would deadlock.
    if (share.thread)
        share.thread->run(function);
    else
        function();
}

void LoginStorm::connectNext(Share &share)
{
    if (share.next >= _size.users)
        return;
    const int index = share.next;
    share.next += int(_shares.size());
    User &user = _users.at(size_t(index));
    user.connectNs = nowNs();
    user.peer = _makePeer ? _makePeer(_port, _host, _size.from)
                          : std::make_unique<EventLoopPeer>(_port, _host, _size.from);
    EventLoopPeer *peer = user.peer.get();
    peer->onFrame = [this, &share, index](quint8 code, const QByteArray &payload) {
        onFrame(share, index, code, payload);
    };
    peer->onLost = [this] {
        if (!_closing)
            ++_lost;
    };
    peer->send(cmdLogin, {name(index)});
}

void LoginStorm::onFrame(Share &share, int index, quint8 code, const QByteArray &payload)
{
    User &user = _users.at(size_t(index));
    user.roster.note(code, payload);
    if (code == cmdUserList && !user.loggedIn) {
        user.loggedIn = true;
        share.latenciesUs.push_back(quint32((nowNs() - user.connectNs) / 1000));
        ++_loggedIn;
        // A finished login frees its place for the next user; a refused one does not, but broken()
        // then ends wait().
        connectNext(share);
    } else if (code == cmdUserLeft && !_closing) {
        ++_leaves;
    } else if (code == cmdErrorNameInvalid || code == cmdErrorNameUsed) {
        ++_refused;
    }
    // The target is everyone but himself; the flag counts a user once, even if later leaves and
    // joins move his roster.
    if (!user.knowsAll && user.roster.knows(_size.users - 1)) {
        user.knowsAll = true;
        ++_knowEveryone;
    }
    if (share.handler)
        share.handler(index, code, payload);
}
