/*
 * Carries a connection over a non-blocking descriptor, with one notifier for input and, once a
 * write has fallen short, one for output. A notifier switches itself off when it fires; a read
 * that finds nothing, or a write that falls short, switches its own on again. Errors and the end
 * go through fail() and end(), which report once each and post the call, so the owner hears of an
 * error before the disconnect it brings. A failed write still leaves the input readable.
 */
#include "directsocket.h"

#include <QEvent>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0 // the systems without it have SO_NOSIGPIPE, set on the socket instead
#endif

PeerEndpoint peerEndpoint(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
        return {};
    if (peer.ss_family == AF_INET) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(&peer);
        return {QHostAddress(ntohl(ipv4->sin_addr.s_addr)), ntohs(ipv4->sin_port)};
    }
    if (peer.ss_family != AF_INET6)
        return {};
    const auto *ipv6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
    if (IN6_IS_ADDR_V4MAPPED(&ipv6->sin6_addr)) {
        quint32 ipv4 = 0;
        // The IPv4 address is the last 4 of the 16 bytes, still in network order.
        std::memcpy(&ipv4, ipv6->sin6_addr.s6_addr + 12, sizeof ipv4);
        return {QHostAddress(ntohl(ipv4)), ntohs(ipv6->sin6_port)};
    }
    return {QHostAddress(reinterpret_cast<const sockaddr *>(&peer)), ntohs(ipv6->sin6_port)};
}

namespace {

// A socket notifier that tells its socket's owner itself when activated, and is disabled until
// the socket asks again: a signal connection per notifier would cost every user a few hundred
// bytes.
class Notifier : public QSocketNotifier
{
public:
    using Callback = void (ConnectionSocket::Owner::*)();

    Notifier(qintptr descriptor, Type type, DirectSocket *socket, Callback activated)
        : QSocketNotifier(descriptor, type, socket), _socket(socket), _activated(activated)
    {}

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::SockAct && event->type() != QEvent::SockClose)
            return QSocketNotifier::event(event);
        // Off before the callback, not after: a read in it that empties the socket switches the
        // notifier on again, and that must last. Left on, it would fire at every turn of the event
        // loop while input waits.
        setEnabled(false);
        (_socket->owner()->*_activated)();
        return true;
    }

private:
    DirectSocket *_socket;
    Callback _activated;
};

} // namespace

DirectSocket::DirectSocket(QObject *parent) : ConnectionSocket(parent) {}

DirectSocket::~DirectSocket()
{
    closeDescriptor();
}

bool DirectSocket::setSocketDescriptor(qintptr descriptor, const PeerEndpoint &peer)
{
    const int fd = int(descriptor);
    int type = 0;
    socklen_t typeSize = sizeof type;
    const int flags = ::fcntl(fd, F_GETFL);
    const bool usable = flags >= 0 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 &&
                        type == SOCK_STREAM && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    if (!usable) {
        // A wrong type is found by calls that succeeded, so errno says nothing about it; otherwise
        // errno is that of the call that ended the && chain.
        const int why = type != 0 && type != SOCK_STREAM ? ENOTSOCK : errno;
        _errorString = qt_error_string(why);
        if (flags >= 0)
            ::close(fd); // it was handed over: nobody else will close it
        return false;
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    _peer = peer;
    _descriptor = descriptor;
    // Disabled once activated, until a read has taken what there is.
    _readNotifier = new Notifier(descriptor, QSocketNotifier::Read, this,
                                 &ConnectionSocket::Owner::onReadyRead);
    return true;
}

void DirectSocket::waitUntilWritable()
{
    // Made at the first need: most users never fill their system's buffers, and a notifier costs
    // each of them its memory.
    if (!_writeNotifier)
        _writeNotifier = new Notifier(_descriptor, QSocketNotifier::Write, this,
                                      &ConnectionSocket::Owner::onReadyWrite);
    _writeNotifier->setEnabled(true);
}

// Relies on errno as recv() left it. A read of 0 bytes would return 0 just as the end does, so
// callers must ask for at least 1.
qint64 DirectSocket::received(ssize_t got)
{
    if (got > 0)
        return got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // Reading is armed again only here, so an owner that stops before a read returns 0 is not
        // told of further input.
        _readNotifier->setEnabled(true);
        return 0;
    }
    _reset = got < 0 && errno == ECONNRESET;
    if (got == 0 || _reset)
        fail(QAbstractSocket::RemoteHostClosedError, 0);
    else
        fail(QAbstractSocket::NetworkError, errno);
    end();
    return -1;
}

qint64 DirectSocket::write(const char *data, qint64 size)
{
    // An ended input does not matter here: a peer that has shut down only its sending can still be
    // written to.
    if (!isWritable())
        return -1;
    for (;;) {
        const ssize_t sent =
            ::send(int(_descriptor), data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            // If the system takes 4000 of 10000 bytes, 4000 is returned and the caller keeps the
            // other 6000 for onReadyWrite().
            if (sent < size)
                waitUntilWritable();
            return sent;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitUntilWritable();
            return 0;
        }
        // The input is still there to be read, to its end, which reports the end.
        _writeFailed = true;
        if (_writeNotifier)
            _writeNotifier->setEnabled(false);
        fail(errno == EPIPE || errno == ECONNRESET ? QAbstractSocket::RemoteHostClosedError
                                                   : QAbstractSocket::NetworkError,
             errno);
        return -1;
    }
}

bool DirectSocket::isLost() const
{
    if (_ended || _writeFailed)
        return true;
    pollfd state{int(_descriptor), POLLIN, 0};
    // POLLHUP and POLLERR are reported unasked, so input merely waiting (POLLIN) does not count as
    // lost; the timeout of 0 keeps the call from blocking.
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

ConnectionSocket::Ending DirectSocket::ending() const
{
    // Asked first, because received() reports a reset as RemoteHostClosedError too, which would
    // read as Closed below.
    if (_reset)
        return Ending::Reset;
    return _error == QAbstractSocket::RemoteHostClosedError ? Ending::Closed : Ending::Lost;
}

void DirectSocket::close(Closing)
{
    closeDescriptor();
    end();
}

void DirectSocket::fail(QAbstractSocket::SocketError error, int systemError)
{
    if (std::exchange(_failed, true))
        return; // the first error is the one that tells
    _error = error;
    _errorString = error == QAbstractSocket::RemoteHostClosedError
                       ? QStringLiteral("The remote host closed the connection")
                       : qt_error_string(systemError);
    // With this as the context, the posted call is dropped if the socket is deleted first.
    QMetaObject::invokeMethod(
        this, [this, error] { owner()->onError(error); }, Qt::QueuedConnection);
}

void DirectSocket::end()
{
    // A close() after the input has ended stops here and posts no second onDisconnect().
    if (_ended)
        return;
    _ended = true;
    if (_readNotifier)
        _readNotifier->setEnabled(false);
    QMetaObject::invokeMethod(
        this, [this] { owner()->onDisconnect(); }, Qt::QueuedConnection);
}

void DirectSocket::closeDescriptor()
{
    if (_descriptor < 0)
        return;
    // They go before ::close(): the system may give the same number to the next descriptor opened,
    // and a notifier left over would watch that one.
    delete _readNotifier;
    delete _writeNotifier;
    _readNotifier = nullptr;
    _writeNotifier = nullptr;
    ::close(int(_descriptor));
    _descriptor = -1;
}
