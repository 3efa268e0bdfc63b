#pragma once

#include "connectionsocket.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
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
// What it tells its owner is posted: it comes from the event loop, never from inside a read or a
// write. Destroyed while the connection is open (the server stops), it closes it with the close
// code 1001 (going away) and the reason "the server stops".
class WebSocketCarrier : public ConnectionSocket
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
    // The close reasons of the server's closes (ConnectionSocket::Closing) and of its stop.
    static constexpr QLatin1String noLoginReason{"no login in time"};
    static constexpr QLatin1String slowReaderReason{"the page had stopped reading"};
    static constexpr QLatin1String stopReason{"the server stops"};

    // Takes over socket, an open WebSocket of the server's, as its child.
    WebSocketCarrier(QWebSocket *socket, QObject *parent);
    ~WebSocketCarrier() override;
    WebSocketCarrier(const WebSocketCarrier &) = delete;
    WebSocketCarrier &operator=(const WebSocketCarrier &) = delete;

    // The peer of the WebSocket's TCP connection, an IPv4 one by its IPv4 address.
    PeerEndpoint peer() const override { return _peer; }

    // Up to size bytes of the frames that have arrived.
    qint64 read(char *data, qint64 size) override;
    // Takes what it can of data, a stream of frames, and sends each frame that is whole.
    qint64 write(const char *data, qint64 size) override;
    // Whether it is open: its input has not ended, nor has it been dropped.
    bool isOpen() const override { return !_ended; }
    bool isWritable() const override;
    // Whether the connection has ended or is closing, whether or not a read has met that yet.
    bool isLost() const override;
    // Refused once the carrier has closed the connection for a message that is no frame.
    Ending ending() const override;
    // Bytes of whole frames held for the reader.
    qint64 unread() const { return _input.size() - _inputAt; }
    // Whether the peer is read no further for now, until the reader has taken what is held.
    bool isPaused() const { return _paused; }

    // Closes the connection with a close frame that gives code and reason, and takes nothing
    // more from the peer: what is held is dropped, and the input ends, unread, once the peer has
    // answered, or after closeGraceMs.
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);
    // The same with the code and reason for why: 1000 (normal) with none once the connection's
    // end has been handled, 1008 (policy violation) with noLoginReason or slowReaderReason.
    void close(Closing why) override;
    // Drops the connection at once, sent or not; onDisconnect() follows.
    void abort();

    QAbstractSocket::SocketError error() const override { return _error; }
    QString errorString() const override { return _errorString; }
    // "web" and the peer's endpoint.
    QString traceName() const override;

private:
    void onBinaryMessage(const QByteArray &message);
    void onTextMessage();
    void onBytesWritten();
    void onSocketError(QAbstractSocket::SocketError socketError);
    // The peer sends nothing more: what is held is still read, then the input ends.
    void inputEnded();
    // Closes the connection for a message that is no frame; what came before is still read.
    void refuse(QWebSocketProtocol::CloseCode code, const QString &reason);
    void closeSocket(QWebSocketProtocol::CloseCode code, const QString &reason);
    void pause();
    void resume();
    // Sends the whole frames at the start of size bytes of data: the bytes of those sent.
    qint64 sendWholeFrames(const char *data, qint64 size);
    void postReadyRead();
    // The input has ended or the connection was dropped: posts the owner's onDisconnect(), once.
    void end();

    QWebSocket *_socket;
    PeerEndpoint _peer;
    QByteArray _input;      // whole frames for the reader, from _inputAt on
    qsizetype _inputAt = 0; // where the bytes not yet read start
    QByteArray _output;     // the start of a frame that is not whole yet
    QTimer _closeGrace;     // active while a close of the carrier's own awaits the peer's answer
    QAbstractSocket::SocketError _error = QAbstractSocket::UnknownSocketError;
    QString _errorString = QStringLiteral("Unknown error");
    bool _paused = false;
    bool _readArmed = true;     // the owner is told when input comes
    bool _writeArmed = false;   // the owner is told when QWebSocket has room again
    bool _closing = false;      // the carrier has closed: nothing more is taken or sent
    bool _inputEnded = false;   // the peer sends nothing more: what is held is the last
    bool _failed = false;       // an error has been met, and reported
    bool _refused = false;      // closed for a message that is no frame
    bool _inputDropped = false; // closed by its owner, who reads nothing more
    bool _ended = false;        // a read has met the end, or the connection was dropped
};
