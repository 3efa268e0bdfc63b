#pragma once

#include <QByteArray>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A POSIX socket for a peer that must not behave: it connects at once and reads only when told.
class PosixPeer
{
public:
    // receiveBuffer: the kernel's receive buffer for it, 0 for the default; host: an IPv4 address.
    explicit PosixPeer(quint16 port, int receiveBuffer = 0, quint32 host = INADDR_LOOPBACK)
        : _fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receiveBuffer > 0)
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(host);
        connected = ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~PosixPeer() { close(); }
    PosixPeer(const PosixPeer &) = delete;
    PosixPeer &operator=(const PosixPeer &) = delete;

    bool send(const QByteArray &bytes) const
    {
        return ::send(_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
               ssize_t(bytes.size());
    }

    // Reads and drops what has arrived; the bytes dropped.
    qint64 drain() const
    {
        qint64 total = 0;
        char sink[65536];
        for (ssize_t got; (got = ::recv(_fd, sink, sizeof sink, MSG_DONTWAIT)) > 0;)
            total += got;
        return total;
    }

    // Ends its sending: the server reads the end of the stream, and this peer can still read.
    void shutDownSending() const { ::shutdown(_fd, SHUT_WR); }

    // Ends the connection with a reset, as a crashed peer does.
    void reset()
    {
        const linger hard{1, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    int descriptor() const { return _fd; }

    bool connected = false;

private:
    int _fd;
};
