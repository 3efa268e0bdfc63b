#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <sys/socket.h>

class QSocketNotifier;

// A connection's peer as the system names it. An IPv4 peer of an IPv6 socket, which the system
// names ::ffff:a.b.c.d, is named by its IPv4 address, as it is on an IPv4 socket. A null address
// and port 0 where the system names none: the peer has reset the connection already, or the
// descriptor is no connected socket.
struct PeerEndpoint
{
    QHostAddress address;
    quint16 port = 0;
};

PeerEndpoint peerEndpoint(qintptr descriptor);

// The server's end of an accepted TCP connection, which reads and writes straight from and to
// the system's buffers: what a peer sends and the server has not read yet waits in the system
// (where TCP slows a peer that sends too fast), and a write hands the system what it takes now,
// no more. A failed write closes nothing, so that what the peer sent before it went away can
// still be read. Its signals are posted: they come from the event loop, never from inside a read
// or a write.
class DirectSocket : public QObject
{
    Q_OBJECT

public:
    explicit DirectSocket(QObject *parent);
    ~DirectSocket() override;
    DirectSocket(const DirectSocket &) = delete;
    DirectSocket &operator=(const DirectSocket &) = delete;

    // Takes over an accepted connection's descriptor, whose peer is peer (peerEndpoint()); false,
    // with errorString() saying why and the descriptor closed, when it is no open stream socket.
    bool setSocketDescriptor(qintptr descriptor, const PeerEndpoint &peer);
    qintptr socketDescriptor() const { return _descriptor; }
    // Whether it holds a connection: taken over, and not closed since.
    bool isOpen() const { return _descriptor >= 0; }
    QHostAddress peerAddress() const { return _peerAddress; }
    quint16 peerPort() const { return _peerPort; }

    // Up to size bytes of what has arrived: their count; 0 when nothing is there, and readyRead()
    // follows once something is; -1 once the input has ended, which disconnected() reports.
    // readyRead() is not emitted again until a read has found nothing left. Inline, so that where
    // data is an array of a known size, the fortified recv() checks that size.
    qint64 read(char *data, qint64 size)
    {
        if (_ended)
            return -1;
        return received(::recv(int(_descriptor), data, size_t(size), MSG_DONTWAIT));
    }
    // Hands the system what it takes of data now: the count; when that is less than size,
    // readyWrite() follows once it takes more. -1 when the connection can no longer be written
    // to, which errorOccurred() reports if it is an error.
    qint64 write(const char *data, qint64 size);
    // Whether writes can still reach the peer: the socket is open and no write has failed.
    bool isWritable() const { return isOpen() && !_writeFailed; }
    // Whether the system has given the connection up, or the peer has closed it, whether or not a
    // read has met that yet.
    bool isLost() const;
    // Whether the input ended in a reset by the peer, rather than in its orderly end.
    bool wasReset() const { return _reset; }

    // Closes the descriptor; disconnected() follows. The system still sends what it holds of the
    // output, and then the end, unless input is left unread there, which makes it a reset.
    void close();

    QAbstractSocket::SocketError error() const { return _error; }
    QString errorString() const { return _errorString; }

signals:
    // Never emitted: the socket is handed over connected. For the same wiring as a QTcpSocket's.
    void connected();
    void readyRead();
    void readyWrite();
    void errorOccurred(QAbstractSocket::SocketError socketError);
    void disconnected();

private:
    // The notifiers' calls: each has disabled its notifier until it is needed again.
    void onReadable();
    void onWritable();
    // Has readyWrite() emitted once the system takes more.
    void waitUntilWritable();
    // What a read returns for what recv() returned.
    qint64 received(ssize_t got);
    // Records the first error and posts its report.
    void fail(QAbstractSocket::SocketError error, int systemError);
    // The input has ended, or the socket is closed: posts disconnected(), once.
    void end();
    void closeDescriptor();

    qintptr _descriptor = -1;
    QSocketNotifier *_readNotifier = nullptr;
    QSocketNotifier *_writeNotifier = nullptr; // none until a write has had to wait
    QHostAddress _peerAddress;
    quint16 _peerPort = 0;
    QAbstractSocket::SocketError _error = QAbstractSocket::UnknownSocketError;
    QString _errorString = QStringLiteral("Unknown error");
    bool _failed = false; // an error has been met, and reported
    bool _writeFailed = false;
    bool _ended = false; // the input has ended or the socket was closed
    bool _reset = false;
};
