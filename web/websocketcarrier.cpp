#include "websocketcarrier.h"

#include "directwritesocket.h"

#include <QMetaObject>
#include <QWebSocket>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The size of the whole frame that starts at data, whose first two bytes are there.
qint64 frameSize(const char *data)
{
    return 2 + qint64(qFromBigEndian<quint16>(data));
}

// Why a binary message is not one whole frame, for its close reason.
QString notOneFrame(qint64 size, const char *data)
{
    if (size < 2)
        return QStringLiteral("a message must hold one whole frame: %1 byte(s) are none").arg(size);
    return QStringLiteral("a message must hold one whole frame: %1 bytes, but the block size "
                          "makes %2")
        .arg(size)
        .arg(frameSize(data));
}

// An IPv4 peer of a listener on every address as its IPv4 address, as peerEndpoint() has it.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isMapped = false;
    const quint32 ipv4 = address.toIPv4Address(&isMapped);
    return isMapped && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(ipv4)
                                                                           : address;
}

} // namespace

WebSocketCarrier::WebSocketCarrier(QWebSocket *socket, QObject *parent)
    : ConnectionSocket(parent),
      _socket(socket), _peer{plainAddress(socket->peerAddress()), socket->peerPort(), true}
{
    _socket->setParent(this);
    // A larger message is refused by QWebSocket itself, before it is buffered, with the close
    // code 1009 (too big).
    _socket->setMaxAllowedIncomingMessageSize(maxMessage);
    _socket->setMaxAllowedIncomingFrameSize(maxMessage);
    _socket->setReadBufferSize(readChunk);
    connect(_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketCarrier::onBinaryMessage);
    connect(_socket, &QWebSocket::textMessageReceived, this, &WebSocketCarrier::onTextMessage);
    connect(_socket, &QWebSocket::bytesWritten, this, &WebSocketCarrier::onBytesWritten);
    connect(_socket, &QWebSocket::disconnected, this, &WebSocketCarrier::inputEnded);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(_socket, &QWebSocket::errorOccurred, this, &WebSocketCarrier::onSocketError);
#else
    connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &WebSocketCarrier::onSocketError);
#endif
    _closeGrace.setSingleShot(true);
    _closeGrace.setInterval(closeGraceMs);
    connect(&_closeGrace, &QTimer::timeout, this, [this] {
        _socket->abort();
        inputEnded();
    });
    if (_socket->state() != QAbstractSocket::ConnectedState)
        inputEnded(); // it went before it was handed over
}

WebSocketCarrier::~WebSocketCarrier()
{
    // The socket goes first, while the members that its last signals would reach are still here.
    disconnect(_socket, nullptr, this, nullptr);
    if (!_closing && !_ended && _socket->state() == QAbstractSocket::ConnectedState) {
        {
            const DirectWriteSocket::Batch batch; // the close frame, now: nothing is to come
            _socket->close(QWebSocketProtocol::CloseCodeGoingAway, stopReason);
        }
        _socket->flush(); // to the system, which still sends it once the socket is gone
    }
    delete _socket;
}

qint64 WebSocketCarrier::read(char *data, qint64 size)
{
    if (_ended)
        return -1;
    const qint64 count = std::min(size, unread());
    if (count == 0) {
        if (_inputEnded) {
            end();
            return -1;
        }
        _readArmed = true;
        return 0;
    }
    std::memcpy(data, _input.constData() + _inputAt, size_t(count));
    _inputAt += count;
    if (_inputAt == _input.size()) {
        _input = QByteArray(); // an idle connection keeps no buffer
        _inputAt = 0;
    } else if (_inputAt >= resumeUnread) {
        _input.remove(0, _inputAt);
        _inputAt = 0;
    }
    if (_paused && unread() <= resumeUnread)
        resume();
    return count;
}

qint64 WebSocketCarrier::write(const char *data, qint64 size)
{
    if (!isWritable())
        return -1;
    const qint64 room = maxUnsent - _socket->bytesToWrite();
    const qint64 taken = std::clamp<qint64>(room, 0, size);
    const DirectWriteSocket::Batch batch; // the frames of this write go to the system together
    if (taken > 0 && _output.isEmpty()) {
        // Straight from the writer's bytes; only the start of a frame that is not whole is kept.
        const qint64 sent = sendWholeFrames(data, taken);
        _output = QByteArray(data + sent, taken - sent);
    } else if (taken > 0) {
        _output.append(data, taken);
        const qint64 sent = sendWholeFrames(_output.constData(), _output.size());
        _output = sent == _output.size() ? QByteArray() : _output.mid(sent);
    }
    if (taken < size)
        _writeArmed = true;
    return taken;
}

bool WebSocketCarrier::isWritable() const
{
    return !_closing && !_ended && _socket->state() == QAbstractSocket::ConnectedState;
}

bool WebSocketCarrier::isLost() const
{
    return _closing || _inputEnded || _ended || _socket->state() != QAbstractSocket::ConnectedState;
}

ConnectionSocket::Ending WebSocketCarrier::ending() const
{
    if (_refused)
        return Ending::Refused;
    return !_failed || _error == QAbstractSocket::RemoteHostClosedError ? Ending::Closed
                                                                        : Ending::Lost;
}

QString WebSocketCarrier::traceName() const
{
    const QString address = _peer.address.toString();
    return QStringLiteral("web ") +
           (address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                               : address) +
           QLatin1Char(':') + QString::number(_peer.port);
}

void WebSocketCarrier::close(Closing why)
{
    switch (why) {
    case Closing::Done:
        close(QWebSocketProtocol::CloseCodeNormal, QString());
        break;
    case Closing::NoLogin:
        close(QWebSocketProtocol::CloseCodePolicyViolated, noLoginReason);
        break;
    case Closing::SlowReader:
        close(QWebSocketProtocol::CloseCodePolicyViolated, slowReaderReason);
        break;
    }
}

void WebSocketCarrier::refuse(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    _refused = true;
    closeSocket(code, reason);
}

void WebSocketCarrier::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (_ended)
        return;
    _inputDropped = true;
    _input = QByteArray();
    _inputAt = 0;
    if (_inputEnded)
        end();
    else
        closeSocket(code, reason);
}

void WebSocketCarrier::closeSocket(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (_closing || _ended)
        return;
    _closing = true;
    _output = QByteArray();
    if (_paused)
        resume(); // for the peer's answer
    _socket->close(code, reason);
    if (!_inputEnded)
        _closeGrace.start();
}

void WebSocketCarrier::abort()
{
    if (_ended)
        return;
    _closing = true;
    _closeGrace.stop();
    _socket->abort();
    _input = QByteArray();
    _inputAt = 0;
    _output = QByteArray();
    end();
}

void WebSocketCarrier::onBinaryMessage(const QByteArray &message)
{
    if (_closing || _inputEnded)
        return;
    const qint64 size = message.size();
    if (size < 2 || frameSize(message.constData()) != size) {
        refuse(QWebSocketProtocol::CloseCodeWrongDatatype, notOneFrame(size, message.constData()));
        return;
    }
    _input.append(message);
    if (!_paused && unread() > maxUnread)
        pause();
    postReadyRead();
}

void WebSocketCarrier::onTextMessage()
{
    if (_closing || _inputEnded)
        return;
    refuse(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
           QStringLiteral("text messages are not taken: each frame goes in a binary message"));
}

void WebSocketCarrier::onBytesWritten()
{
    if (!_writeArmed || _socket->bytesToWrite() >= maxUnsent || !isWritable())
        return;
    _writeArmed = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (owner())
                owner()->onReadyWrite();
        },
        Qt::QueuedConnection);
}

void WebSocketCarrier::onSocketError(QAbstractSocket::SocketError socketError)
{
    if (_ended || std::exchange(_failed, true))
        return; // the first error is the one that tells
    _error = socketError;
    _errorString = _socket->errorString();
    QMetaObject::invokeMethod(
        this,
        [this, socketError] {
            if (owner())
                owner()->onError(socketError);
        },
        Qt::QueuedConnection);
}

void WebSocketCarrier::inputEnded()
{
    if (_inputEnded)
        return;
    _inputEnded = true;
    // A message over the limit, which QWebSocket refuses itself.
    if (!_closing && _socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        _refused = true;
    _closeGrace.stop();
    _paused = false;
    if (_inputDropped)
        end();
    else
        postReadyRead(); // the reader takes what is held, and then meets the end
}

void WebSocketCarrier::pause()
{
    // QWebSocket reads from its socket whatever comes; a socket whose read buffer is full reads
    // no more from the system. (While QWebSocket reads, the buffer holds more than a frame: a full
    // one that held only the start of a frame would wait for a rest that it does not read.)
    _paused = true;
    _socket->setReadBufferSize(1);
}

void WebSocketCarrier::resume()
{
    _paused = false;
    _socket->setReadBufferSize(readChunk);
}

qint64 WebSocketCarrier::sendWholeFrames(const char *data, qint64 size)
{
    qint64 at = 0;
    while (size - at >= 2) {
        const qint64 frame = frameSize(data + at);
        if (size - at < frame)
            break;
        // QWebSocket copies the message on to its socket within the call.
        _socket->sendBinaryMessage(QByteArray::fromRawData(data + at, qsizetype(frame)));
        at += frame;
    }
    return at;
}

void WebSocketCarrier::postReadyRead()
{
    if (!std::exchange(_readArmed, false))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (owner())
                owner()->onReadyRead();
        },
        Qt::QueuedConnection);
}

void WebSocketCarrier::end()
{
    if (std::exchange(_ended, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (owner())
                owner()->onDisconnect();
        },
        Qt::QueuedConnection);
}
