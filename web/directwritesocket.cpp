#include "directwritesocket.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

#include <sys/socket.h>

thread_local int DirectWriteSocket::Batch::_depth = 0;
thread_local QList<DirectWriteSocket *> DirectWriteSocket::Batch::_written;

DirectWriteSocket::Batch::~Batch()
{
    if (--_depth > 0)
        return;
    // One at a time from the list itself, which a socket that goes meanwhile leaves.
    while (!_written.isEmpty()) {
        DirectWriteSocket *socket = _written.takeFirst();
        socket->_batched = false;
        socket->send();
    }
}

DirectWriteSocket::~DirectWriteSocket()
{
    if (_batched)
        Batch::_written.removeOne(this);
}

void DirectWriteSocket::disconnectFromHost()
{
    handOver();
    QTcpSocket::disconnectFromHost();
}

void DirectWriteSocket::close()
{
    handOver();
    QTcpSocket::close();
}

qint64 DirectWriteSocket::writeData(const char *data, qint64 size)
{
    // Behind what QTcpSocket holds, or not connected (where it says why it refuses).
    if (QTcpSocket::bytesToWrite() > 0 || state() != ConnectedState)
        return QTcpSocket::writeData(data, size);
    _pending.append(data, size);
    if (Batch::_depth > 0) {
        if (!std::exchange(_batched, true))
            Batch::_written.append(this);
    } else if (!std::exchange(_posted, true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                _posted = false;
                send();
            },
            Qt::QueuedConnection);
    }
    return size;
}

void DirectWriteSocket::send()
{
    if (_pending.isEmpty())
        return;
    const QByteArray pending = std::exchange(_pending, QByteArray());
    if (state() != ConnectedState || writeChannelCount() == 0)
        return; // gone, or aborted: QTcpSocket drops its output too
    const qint64 sent =
        std::max<qint64>(0, ::send(int(socketDescriptor()), pending.constData(),
                                   size_t(pending.size()), MSG_DONTWAIT | MSG_NOSIGNAL));
    // The rest, if any, waits for room in QTcpSocket, which also meets and reports any error.
    if (sent < pending.size())
        QTcpSocket::writeData(pending.constData() + sent, pending.size() - sent);
    if (sent > 0)
        emit bytesWritten(sent);
}

void DirectWriteSocket::handOver()
{
    const QByteArray pending = std::exchange(_pending, QByteArray());
    // abort() has QTcpSocket drop its output, and have no buffer for more, before it closes.
    if (!pending.isEmpty() && writeChannelCount() > 0)
        QTcpSocket::writeData(pending.constData(), pending.size());
}
