/*
 * Runs one TCP connection over a plain POSIX socket, either by direct calls or from a thread that
 * start() launches. The constructor connects, or listens when the port is 0, in which case the
 * thread accepts the connection first. The loop in run() then takes chunks from the source, writes
 * them as the socket allows, and reads through readOnce(), which hands on whole frames. stop()
 * joins the thread before the descriptor is closed.
 */
#include "threadpeer.h"

#include "latency.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An interrupted call counts too: in each case the connection still stands and the call may be
// tried again.
bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

ThreadPeer::ThreadPeer(quint16 port, int receiveBuffer, quint32 host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting or listening, because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(port == 0 ? INADDR_LOOPBACK : host);
    // Port 0 lets the kernel choose a free port, which getsockname() reads back. If a step fails,
    // fd is closed and neither _fd nor _listener takes it.
    if (port == 0) {
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
            _listener = fd;
            _port = ntohs(address.sin_port);
            return;
        }
    } else if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        _fd = fd;
        _port = port;
        return;
    }
    ::close(fd);
}

ThreadPeer::~ThreadPeer()
{
    // The thread must be joined first, or its loop could poll a descriptor number that is closed
    // or already reused.
    stop();
    close();
    if (_listener >= 0)
        ::close(_listener);
}

// MSG_NOSIGNAL turns a write to a dead connection into a false result instead of a SIGPIPE that
// kills the process.
bool ThreadPeer::send(const QByteArray &bytes) const
{
    return ::send(_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
           ssize_t(bytes.size());
}

qint64 ThreadPeer::drain() const
{
    qint64 total = 0;
    char sink[65536];
    for (ssize_t got; (got = ::recv(_fd, sink, sizeof sink, MSG_DONTWAIT)) > 0;)
        total += got;
    return total;
}

void ThreadPeer::shutDownSending() const
{
    ::shutdown(_fd, SHUT_WR);
}

void ThreadPeer::reset()
{
    // Lingering for 0 seconds makes close() drop unsent data and send a reset.
    const linger hard{1, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void ThreadPeer::close()
{
    if (_fd >= 0)
        ::close(_fd);
    // Makes a second close() do nothing, rather than close a number since given to another file.
    _fd = -1;
}

bool ThreadPeer::endsWithin(int timeoutMs) const
{
    char sink[65536];
    for (;;) {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(_fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && !wouldBlock()))
            return true;
    }
}

void ThreadPeer::start(Source source, Reading reading, OnFrame onFrame, ReadPace pace)
{
    _thread = std::thread([this, source = std::move(source), reading, onFrame = std::move(onFrame),
                           pace] { run(source, reading, onFrame, pace); });
    _handle = _thread.native_handle();
}

void ThreadPeer::stop()
{
    // The waits in run() and accept() last at most 50 ms, so the flag is soon seen there;
    // joinable() lets stop() be called again.
    _stop = true;
    if (_thread.joinable())
        _thread.join();
}

double ThreadPeer::cpuSeconds() const
{
    // Without a joinable thread, or if its clock can't be read, the answer is the total that run()
    // stored on leaving its loop.
    clockid_t clock{};
    timespec t{};
    if (!_thread.joinable() || pthread_getcpuclockid(_handle, &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
        return _cpuAtEnd;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool ThreadPeer::accept()
{
    while (!_stop) {
        pollfd p{_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            _fd = ::accept(_listener, nullptr, nullptr);
            return _fd >= 0;
        }
    }
    return false;
}

void ThreadPeer::run(const Source &source, Reading reading, const OnFrame &onFrame, ReadPace pace)
{
    // Without a connection, whether none can come or stop() came first, the peer counts as ended.
    if (_fd < 0 && (_listener < 0 || !accept())) {
        markEnded();
        return;
    }
    QByteArray pending;
    qsizetype offset = 0;
    bool writing = bool(source);
    _writingDone = !writing;
    qint64 nextReadNs = 0; // paced: when it may read again
    while (!_stop) {
        bool idle = false; // the source has nothing for now
        // The source is asked again only when its last chunk is fully written. No value ends the
        // writing for good; an empty chunk means nothing for now, and the 1 ms timeout below has
        // it asked again soon.
        if (writing && offset == pending.size()) {
            const std::optional<QByteArray> next = source();
            writing = next.has_value();
            pending = next.value_or(QByteArray());
            offset = 0;
            idle = writing && pending.isEmpty();
            _writingDone = !writing;
        }
        const qint64 now = nowNs();
        const bool mayRead = reading != Reading::None && now >= nextReadNs;
        const bool wantsWrite = offset < pending.size();
        int timeoutMs = idle ? 1 : 50;
        // Rounded up, so that the wait is never 0 and the loop does not spin: 2.5 ms left give 2 +
        // 1 = 3 ms.
        if (reading != Reading::None && !mayRead)
            timeoutMs = std::min(timeoutMs, int((nextReadNs - now) / 1000000) + 1);
        // Unread, the end of the stream shows as the other side's shutdown of its sending.
        const short events = short((mayRead ? POLLIN : 0) | (wantsWrite ? POLLOUT : 0) |
                                   (reading == Reading::None ? POLLRDHUP : 0));
        pollfd p{_fd, events, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            continue;
        // Input goes before a hangup, so that data which arrived ahead of the end is still read;
        // recv() then reports the end itself.
        if (p.revents & POLLIN) {
            if (!readOnce(reading, onFrame, pace.bytes > 0 ? pace.bytes : 65536))
                break;
            if (pace.ms > 0)
                nextReadNs = nowNs() + qint64(pace.ms) * 1000000;
        } else if (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) {
            markEnded();
            break;
        }
        if (wantsWrite && (p.revents & POLLOUT)) {
            // A full socket buffer must not block here, or reading would stall too. A partial
            // write moves offset, and the next pass sends the rest.
            const ssize_t put =
                ::send(_fd, pending.constData() + offset, size_t(pending.size() - offset),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put < 0 && !wouldBlock()) {
                markEnded();
                break;
            }
            if (put > 0) {
                offset += put;
                _written += put;
            }
        }
    }
    _cpuAtEnd = cpuSeconds();
}

bool ThreadPeer::readOnce(Reading reading, const OnFrame &onFrame, int most)
{
    char chunk[65536];
    const ssize_t got = ::recv(_fd, chunk, size_t(std::min<int>(most, sizeof chunk)), MSG_DONTWAIT);
    // Zero bytes mean the end of the stream; a would-block result counts as a good read of
    // nothing.
    if (got == 0 || (got < 0 && !wouldBlock())) {
        markEnded();
        return false;
    }
    // A frame cut between two reads waits in _splitter for its rest; in other modes the bytes are
    // dropped.
    if (got > 0 && reading == Reading::Frames) {
        _splitter.append(chunk, got);
        while (const std::optional<QByteArray> frame = _splitter.next())
            onFrame(*frame);
    }
    return true;
}

void ThreadPeer::markEnded()
{
    // 0 stands for not ended, so the exchange succeeds for the first call only and later ones keep
    // its time.
    qint64 none = 0;
    _endedAtNs.compare_exchange_strong(none, nowNs());
}
