#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

// A QTcpSocket whose writes of one pass of the event loop go to the system together, at the end
// of the pass, straight from a buffer that goes once they are sent: only what the system does not
// take waits in QTcpSocket's own buffer. That buffer keeps a block of 32 KiB once it has held
// anything, for as long as the socket lives; each web user's socket would keep one.
// (QAbstractSocket of Qt 6.4 ignores QIODevice::Unbuffered for a socket it did not connect
// itself.)
class DirectWriteSocket : public QTcpSocket
{
    Q_OBJECT

public:
    // While one lives, the writes of the sockets of its thread wait for its end rather than for
    // the end of the pass, and go to the system as it ends: a writer that gives a socket all it
    // has for now within one spares each socket's buffer the rest of the pass, and so a pass that
    // writes to many sockets holds one buffer at a time, not one for each.
    class Batch
    {
    public:
        Batch() { ++_depth; }
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        friend class DirectWriteSocket;
        static thread_local int _depth;
        static thread_local QList<DirectWriteSocket *> _written;
    };

    explicit DirectWriteSocket(QObject *parent = nullptr) : QTcpSocket(parent) {}
    ~DirectWriteSocket() override;
    DirectWriteSocket(const DirectWriteSocket &) = delete;
    DirectWriteSocket &operator=(const DirectWriteSocket &) = delete;

    qint64 bytesToWrite() const override { return QTcpSocket::bytesToWrite() + _pending.size(); }
    void disconnectFromHost() override;
    void close() override;

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    void send();
    // Hands what is not sent yet to QTcpSocket, which sends it as it closes, or drops it.
    void handOver();

    QByteArray _pending;   // the writes not sent yet; while it holds any, QTcpSocket's buffer none
    bool _posted = false;  // send() is posted for the end of the pass
    bool _batched = false; // in Batch::_written
};
