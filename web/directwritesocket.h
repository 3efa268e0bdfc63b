#pragma once

#include <QByteArray>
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
    explicit DirectWriteSocket(QObject *parent = nullptr) : QTcpSocket(parent) {}

    qint64 bytesToWrite() const override { return QTcpSocket::bytesToWrite() + _pending.size(); }
    void disconnectFromHost() override;
    void close() override;

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    void send();
    // Hands what is not sent yet to QTcpSocket, which sends it as it closes, or drops it.
    void handOver();

    QByteArray _pending;  // the writes of this pass; while it holds any, QTcpSocket's buffer none
    bool _posted = false; // send() is to come
};
