#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// A peer on loopback in a thread of its own, outside the event loop it floods: it writes what
// its source gives, as fast as the other side takes it, and reads and drops whatever comes back.
class RawPeer
{
public:
    // The next bytes to write; empty when there is nothing more.
    using Source = std::function<QByteArray()>;

    // Connects to port, or (port 0) listens on a port of its own and takes one connection.
    RawPeer(std::uint16_t port, Source source) : _source(std::move(source))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (port == 0) {
            _listener = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                ::listen(_listener, 1) != 0)
                return; // port() stays 0: nothing to connect to
            socklen_t size = sizeof address;
            ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &size);
            _port = ntohs(address.sin_port);
        } else {
            _fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                ::close(_fd);
                _fd = -1; // the run ends at once
            }
        }
    }

    ~RawPeer()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            ::close(_fd);
        if (_listener >= 0)
            ::close(_listener);
    }

    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    std::uint16_t port() const { return _port; }
    bool done() const { return _done; }
    qint64 written() const { return _written; }

    // Starts writing, for at most seconds; the peer keeps the connection open until destroyed.
    void start(double seconds)
    {
        _thread = std::thread([this, seconds] { run(seconds); });
    }

private:
    void run(double seconds)
    {
        if (_listener >= 0)
            _fd = ::accept(_listener, nullptr, nullptr);
        if (_fd < 0) {
            _done = true;
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        QByteArray pending;
        qsizetype offset = 0;
        char sink[65536];
        bool writing = true;
        while (!_stop) {
            if (writing && offset == pending.size()) {
                pending = std::chrono::steady_clock::now() < end ? _source() : QByteArray();
                offset = 0;
                if (pending.isEmpty()) {
                    writing = false;
                    _done = true;
                }
            }
            pollfd p{_fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if ((p.revents & POLLIN) && !drain(sink, sizeof sink))
                break;
            if (writing && (p.revents & POLLOUT)) {
                const ssize_t n = ::write(_fd, pending.constData() + offset,
                                          std::size_t(pending.size() - offset));
                if (n <= 0)
                    break;
                offset += n;
                _written += n;
            }
        }
        _done = true;
    }

    // Reads all that has come, so that the other side never waits for this one to read.
    bool drain(char *sink, std::size_t size) const
    {
        for (;;) {
            const ssize_t n = ::recv(_fd, sink, size, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    Source _source;
    int _listener = -1;
    int _fd = -1;
    std::uint16_t _port = 0;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _done{false};
    std::atomic<qint64> _written{0};
};
