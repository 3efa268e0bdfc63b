#include "myclient.h"

#include "commands.h"
#include "myserver.h"
#include "payloadreader.h"
#include "socketerrortext.h"
#include "unbufferedsocket.h"
#include "userlist.h"

#include <QDebug>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

const QString MyClient::unknownName = QStringLiteral(".Unknown");

MyClient::MyClient(qintptr socketDescriptor, MyServer *server, QObject *parent)
    : QObject(parent), _sok(new UnbufferedSocket(this)), _server(server),
      _loginDeadline(server->loginDeadline()),
      _reader(
          _sok, [this](quint8 code, const QByteArray &payload) { dispatch(code, payload); }, this)
{
    _takenOver = _sok->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                           QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!_takenOver) {
        // Only a descriptor that is not open fails, or one that the socket has closed on failing.
        qDebug() << "Client not taken over" << socketDescriptor << ":" << _sok->errorString();
        return;
    }
    connect(_sok, &QAbstractSocket::connected, this, &MyClient::onConnect);
    connect(_sok, &QAbstractSocket::disconnected, this, &MyClient::onDisconnect);
    connect(_sok, &QAbstractSocket::readyRead, this, &MyClient::onReadyRead);
    connect(_sok, &QAbstractSocket::errorOccurred, this, &MyClient::onError);
    // The system has taken what the socket held back: the queue may go on.
    connect(_sok, &QAbstractSocket::bytesWritten, this, &MyClient::flushLater);
    qDebug() << "Client connected" << socketDescriptor;
}

// The socket is handed over connected, so this never runs; it completes the socket's wiring.
void MyClient::onConnect() {}

void MyClient::onDisconnect()
{
    end();
    if (_openErrorBoxes == 0)
        deleteLater();
}

void MyClient::end()
{
    if (_ended)
        return;
    _ended = true;
    qDebug() << "Client disconnected";
    if (_isLoggedIn) {
        emit removeUserFromGui(_name);
        _server->sendUserLeft(_name);
    }
    emit removeUser(this);
    _outbox.clear();
}

void MyClient::closeForNoLogin()
{
    qDebug() << "Client" << _sok->socketDescriptor() << "has not logged in within"
             << qint64(_server->loginDeadline().count()) << "ms: closing the connection";
    _sok->abort();
}

bool MyClient::connectionLost() const
{
    // A failed read closes the socket before it reports the error.
    if (!_sok->isValid() || _sok->state() == QAbstractSocket::UnconnectedState)
        return true;
#ifdef Q_OS_UNIX
    // A failed write leaves the socket open until the error has been reported.
    pollfd state{int(_sok->socketDescriptor()), POLLIN, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)) != 0;
#else
    return false;
#endif
}

// One pass's share of the input; the reader goes on with the rest from later passes.
void MyClient::onReadyRead()
{
    _reader.readFrames();
}

void MyClient::onError(QAbstractSocket::SocketError socketError)
{
    const QString text = socketErrorText(socketError, _sok->errorString());
    if (text.isEmpty())
        return;
    qDebug() << "Connection error of" << _name << ":" << text;
    // The socket reports the end of the connection only once this slot has returned, after the
    // box: the others learn of it now, and the name is free again.
    if (connectionLost())
        end();
    // The box's event loop may see the connection end; deleting this object and its socket
    // there would pull the socket out from under the signal that brought us here.
    ++_openErrorBoxes;
    _server->errorBoxes().show(text);
    if (--_openErrorBoxes == 0 && _ended)
        deleteLater();
}

void MyClient::dispatch(quint8 code, const QByteArray &payload)
{
    PayloadReader in(payload);
    if (code == cmdLogin) {
        login(in.readString());
        return;
    }
    if (!_isLoggedIn)
        return;

    if (code == cmdPublicMessage) {
        const QString text = in.readString();
        _server->sendPublicMessage(text, _name);
        emit messageToGui(text, _name, QStringList());
    } else if (code == cmdPrivateMessage) {
        const QString receivers = in.readString();
        const QString text = in.readString();
        const QStringList users = receivers.split(QLatin1Char(','), Qt::KeepEmptyParts);
        _server->sendPrivateMessage(text, users, _name);
        emit messageToGui(text, _name, users);
    }
}

void MyClient::login(const QString &name)
{
    if (!_server->isValidName(name)) {
        sendCommand(cmdErrorNameInvalid);
        return;
    }
    if (_server->isNameTaken(name)) {
        sendCommand(cmdErrorNameUsed);
        return;
    }
    if (_isLoggedIn) {
        // A new name for a user online: nobody bears the old one any more.
        emit removeUserFromGui(_name);
        _server->sendUserLeft(_name);
    }
    _name = name;
    _isLoggedIn = true;
    sendUserList();
    emit addUserToGui(name);
    _server->sendUserJoined(_name);
}

void MyClient::sendUserList()
{
    QStringList others;
    for (const QString &name : _server->onlineUserNames()) {
        if (name != _name)
            others.append(name);
    }
    // Past a few thousand users the names need more than one frame; each one adds to the list.
    for (const QString &list : userListTexts(others)) {
        if (const auto frame = MyServer::buildFrame(cmdUserList, {list}))
            send(*frame);
        qDebug() << "Send user list to" << _name << ":" << list;
    }
}

void MyClient::sendCommand(quint8 code)
{
    send(*MyServer::buildFrame(code));
    qDebug() << "Send to" << _name << "command:" << uint(code);
}

void MyClient::send(const QByteArray &frame)
{
    if (_dropping || _ended)
        return;
    // For a peer that has fallen behind, small frames share one buffer: an entry of its own costs
    // more memory than such a frame, and a peer that never reads would make the server hold many
    // times its backlog. (Copying them for a peer that keeps up would only churn the heap.)
    if (_sok->bytesToWrite() > 0 && !_outbox.isEmpty() &&
        _outbox.last().size() + frame.size() <= smallFrames)
        _outbox.last().append(frame);
    else
        _outbox.append(frame);
    _outboxBytes += frame.size();
    flushLater();
}

void MyClient::flushLater()
{
    if (!_flushQueued && !_outbox.isEmpty()) {
        _flushQueued = true;
        _server->flushLater(this);
    }
}

// Hands the socket the queued frames, several in one write, for as long as the system takes them
// all; then judges the connection by what is left.
void MyClient::flush(QByteArray &scratch)
{
    _flushQueued = false;
    if (_dropping || _ended)
        return;
    // What the system did not take waits in the socket, and the rest of the queue behind it.
    while (!_outbox.isEmpty() && _sok->bytesToWrite() == 0) {
        qsizetype frames = 1;
        qint64 bytes = _outbox.first().size();
        while (frames < _outbox.size() && bytes + _outbox.at(frames).size() <= writeChunk)
            bytes += _outbox.at(frames++).size();
        if (frames == 1) {
            _sok->write(_outbox.first());
        } else {
            scratch.resize(0);
            for (qsizetype i = 0; i < frames; ++i)
                scratch.append(_outbox.at(i));
            _sok->write(scratch);
        }
        if (_ended)
            return; // the write found the connection gone
        _outbox.erase(_outbox.begin(), _outbox.begin() + frames);
        _outboxBytes -= bytes;
    }
    if (_outbox.isEmpty())
        _outbox = {}; // an idle user keeps no room for the largest burst it ever had
    const qint64 backlog = _sok->bytesToWrite() + _outboxBytes;
    if (backlog > maxBacklog)
        dropSlowReader(backlog);
}

void MyClient::dropSlowReader(qint64 backlog)
{
    _dropping = true;
    _outbox.clear();
    _outboxBytes = 0;
    qDebug() << "Dropping" << _name << "- it has stopped reading:" << backlog
             << "bytes unsent, the cap is" << maxBacklog;
    // The end of the connection changes the registry and is announced to everybody, which the
    // server's pass over its connections must not meet half-way: it ends from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { _sok->abort(); }, Qt::QueuedConnection);
}
