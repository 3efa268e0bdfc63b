#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocketProtocol>

class QWebSocket;

// Carries a connection's stream of frames over a WebSocket, one frame in each binary message in
// both directions, and offers it as the server's TCP sockets offer theirs: reads hand on the bytes
// of the messages that have arrived, as one stream; writes take a stream of frames cut anywhere
// and send each whole frame as one message. A message that is not exactly one whole frame, or a
// text message, closes the connection with a close reason that says why.
//
// QWebSocket reads and buffers whatever its peer sends, and takes whatever it is given to send.
// The carrier bounds both: it holds at most about maxUnread bytes that its reader has not taken
// (beyond that QWebSocket reads no more from the system, so TCP slows the peer down), and its
// writes take no more while maxUnsent bytes wait in QWebSocket, so that a peer that stops
// reading leaves the frames with the writer, whose backlog rules judge it.
//
// Its signals are posted: they come from the event loop, never from inside a read or a write.
class WebSocketCarrier : public QObject
{
    Q_OBJECT

public:
    // A message holds one frame: its 16-bit block size and a block of at most 65,535 bytes.
    static constexpr qint64 maxMessage = 2 + 65535;
    // Bytes of whole frames held for the reader past which the peer is read no further, and to
    // which the reader must bring them down before it is read again.
    static constexpr qint64 maxUnread = qint64(256) * 1024;
    static constexpr qint64 resumeUnread = qint64(64) * 1024;
    // What QWebSocket's socket takes from the system at a time, and so what may come in beyond
    // maxUnread before the reading stops: more than the largest WebSocket frame of a message,
    // which the socket must be able to hold whole.
    static constexpr qint64 readChunk = qint64(256) * 1024;
    // Bytes waiting in QWebSocket past which writes take nothing.
    static constexpr qint64 maxUnsent = qint64(64) * 1024;
    // How long a close of the carrier's own waits for the peer's answer before the connection is
    // dropped.
    static constexpr int closeGraceMs = 2000;

    // Takes over socket, an open WebSocket of the server's, as its child.
    WebSocketCarrier(QWebSocket *socket, QObject *parent);
    ~WebSocketCarrier() override;
    WebSocketCarrier(const WebSocketCarrier &) = delete;
    WebSocketCarrier &operator=(const WebSocketCarrier &) = delete;

    QHostAddress peerAddress() const { return _peerAddress; }
    quint16 peerPort() const { return _peerPort; }

    // Up to size bytes of the frames that have arrived: their count; 0 when none are there, and
    // readyRead() follows once some are; -1 once the input has ended, which disconnected()
    // reports. readyRead() is not emitted again until a read has found nothing left.
    qint64 read(char *data, qint64 size);
    // Takes what it can of data, a stream of frames, and sends each frame that is whole; the count
    // taken. When that is less than size, readyWrite() follows once it takes more. -1 when the
    // connection can no longer be written to.
    qint64 write(const char *data, qint64 size);
    bool isWritable() const;
    // Whether the connection has ended or is closing, whether or not a read has met that yet.
    bool isLost() const;
    // Bytes of whole frames held for the reader.
    qint64 unread() const { return _input.size() - _inputAt; }
    // Whether the peer is read no further for now, until the reader has taken what is held.
    bool isPaused() const { return _paused; }

    // Closes the connection with a close frame that gives code and reason, and takes nothing
    // more from the peer; the input ends once the peer has answered, or after closeGraceMs.
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);
    // Drops the connection at once, sent or not; disconnected() follows.
    void abort();

    QAbstractSocket::SocketError error() const { return _error; }
    QString errorString() const { return _errorString; }

signals:
    void readyRead();
    void readyWrite();
    void errorOccurred(QAbstractSocket::SocketError socketError);
    void disconnected();

private:
    void onBinaryMessage(const QByteArray &message);
    void onTextMessage();
    void onBytesWritten();
    void onSocketError(QAbstractSocket::SocketError socketError);
    // The peer sends nothing more: what is held is still read, then the input ends.
    void inputEnded();
    void pause();
    void resume();
    // Sends the whole frames at the start of _output.
    void sendWholeFrames();
    void postReadyRead();
    // The input has ended or the connection was dropped: posts disconnected(), once.
    void end();

    QWebSocket *_socket;
    QHostAddress _peerAddress;
    quint16 _peerPort = 0;
    QByteArray _input;      // whole frames for the reader, from _inputAt on
    qsizetype _inputAt = 0; // where the bytes not yet read start
    QByteArray _output;     // the start of a frame that is not whole yet
    QTimer _closeGrace;     // active while a close of the carrier's own awaits the peer's answer
    QAbstractSocket::SocketError _error = QAbstractSocket::UnknownSocketError;
    QString _errorString = QStringLiteral("Unknown error");
    bool _paused = false;
    bool _readArmed = true;   // readyRead() is emitted when input comes
    bool _writeArmed = false; // readyWrite() is emitted when QWebSocket has room again
    bool _closing = false;    // the carrier has closed: nothing more is taken or sent
    bool _inputEnded = false; // the peer sends nothing more: what is held is the last
    bool _failed = false;     // an error has been met, and reported
    bool _ended = false;      // a read has met the end, or the connection was dropped
};
