#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>

// A connection's peer as the system names it, and how it came. An IPv4 peer of an IPv6 socket,
// which the system names ::ffff:a.b.c.d, is named by its IPv4 address, as it is on an IPv4 socket.
// A null address and port 0 where the system names none: the peer has reset the connection
// already, or the descriptor is no connected socket.
struct PeerEndpoint
{
    QHostAddress address;
    quint16 port = 0;
    bool overWeb =
        false; // over a WebSocket of the chat's web page, not a TCP connection of its own
};

// The server's end of a connection, as MyClient sees it, whatever carries its frames: a TCP
// connection of its own (DirectSocket) or a WebSocket of the chat's web page. Reads give the
// frames that have arrived as one stream, and writes take a stream of frames cut anywhere; what
// happens to the connection is told to its owner by virtual calls, each from the event loop, never
// from inside a read or a write (no signal connection: a connection costs each user its memory).
class ConnectionSocket : public QObject
{
    Q_OBJECT

public:
    // What a socket tells its owner.
    class Owner
    {
    public:
        // Input has arrived; not told again until a read has found nothing left.
        virtual void onReadyRead() = 0;
        // The socket takes more, after a write that took less than it was given.
        virtual void onReadyWrite() = 0;
        // The first error, before the end that it brings, if it brings one.
        virtual void onError(QAbstractSocket::SocketError socketError) = 0;
        // The input has ended and has been read, or the socket was closed; told once.
        virtual void onDisconnect() = 0;

    protected:
        Owner() = default;
        ~Owner() = default;
        Owner(const Owner &) = default;
        Owner &operator=(const Owner &) = default;
    };

    // How the input ended.
    enum class Ending : quint8
    {
        Closed,  // the peer closed the connection, or shut down its sending
        Reset,   // the peer reset it
        Lost,    // the system gave it up (a timeout, a network error)
        Refused, // the socket closed it: the peer sent what its carriage does not carry
    };

    // Why the server closes a connection, for a peer that can be told (the page's WebSocket).
    enum class Closing : quint8
    {
        Done,       // its end has been handled
        NoLogin,    // it had not logged in by its deadline
        SlowReader, // its peer had stopped reading
    };

    Owner *owner() const { return _owner; }
    void setOwner(Owner *owner) { _owner = owner; }

    virtual PeerEndpoint peer() const = 0;
    QHostAddress peerAddress() const { return peer().address; }
    quint16 peerPort() const { return peer().port; }
    // Up to size bytes of what has arrived: their count; 0 when nothing is there, and onReadyRead()
    // follows once something is; -1 once the input has ended, which onDisconnect() reports.
    virtual qint64 read(char *data, qint64 size) = 0;
    // Takes what it can of data now: the count; when that is less than size, onReadyWrite()
    // follows once it takes more. -1 when the connection can no longer be written to.
    virtual qint64 write(const char *data, qint64 size) = 0;
    // Whether it holds a connection: taken over, and not closed since.
    virtual bool isOpen() const = 0;
    // Whether writes can still reach the peer.
    virtual bool isWritable() const = 0;
    // Whether the connection has been given up or closed, whether or not a read has met that yet.
    virtual bool isLost() const = 0;
    virtual Ending ending() const = 0;
    // Closes the connection, telling the peer why where it can; onDisconnect() follows. What was
    // written still goes out, as far as the peer takes it.
    virtual void close(Closing why) = 0;
    virtual QAbstractSocket::SocketError error() const = 0;
    virtual QString errorString() const = 0;
    // The connection's name in the trace lines: its descriptor, or the WebSocket's peer.
    virtual QString traceName() const = 0;

protected:
    explicit ConnectionSocket(QObject *parent) : QObject(parent) {}

private:
    Owner *_owner = nullptr;
};
