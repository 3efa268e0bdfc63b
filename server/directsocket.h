#pragma once

#include "connectionsocket.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>

#include <sys/socket.h>

class QSocketNotifier;

// The peer of an accepted TCP connection's descriptor.
PeerEndpoint peerEndpoint(qintptr descriptor);

// The server's end of an accepted TCP connection, which reads and writes straight from and to
// the system's buffers: what a peer sends and the server has not read yet waits in the system
// (where TCP slows a peer that sends too fast), and a write hands the system what it takes now,
// no more. A failed write closes nothing, so that what the peer sent before it went away can
// still be read. What it tells its owner is posted, or comes from its notifiers: from the event
// loop, never from inside a read or a write.
class DirectSocket : public ConnectionSocket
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
    bool isOpen() const override { return _descriptor >= 0; }
    PeerEndpoint peer() const override { return _peer; }

    qint64 read(char *data, qint64 size) override
    {
        if (_ended)
            return -1;
        return received(::recv(int(_descriptor), data, size_t(size), MSG_DONTWAIT));
    }
    // Hands the system what it takes of data now. -1 when the connection can no longer be
    // written to, which onError() reports if it is an error.
    qint64 write(const char *data, qint64 size) override;
    // Whether the socket is open and no write has failed.
    bool isWritable() const override { return isOpen() && !_writeFailed; }
    // Whether the system has given the connection up, or the peer has closed it.
    bool isLost() const override;
    Ending ending() const override;

    // Closes the descriptor, whatever the reason: TCP has no words for it. The system still sends
    // what it holds of the output, and then the end, unless input is left unread there, which
    // makes it a reset.
    void close(Closing why) override;

    QAbstractSocket::SocketError error() const override { return _error; }
    QString errorString() const override { return _errorString; }
    QString traceName() const override { return QString::number(_descriptor); }

private:
    // Has the owner told onReadyWrite() once the system takes more.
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
    PeerEndpoint _peer;
    QAbstractSocket::SocketError _error = QAbstractSocket::UnknownSocketError;
    QString _errorString = QStringLiteral("Unknown error");
    bool _failed = false; // an error has been met, and reported
    bool _writeFailed = false;
    bool _ended = false; // the input has ended or the socket was closed
    bool _reset = false;
};
