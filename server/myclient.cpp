#include "myclient.h"

#include "buildframe.h"
#include "commands.h"
#include "myserver.h"
#include "payloadreader.h"
#include "socketerrortext.h"
#include "userlist.h"

#include <QDebug>
#include <QScopedValueRollback>

const QString MyClient::unknownName = QStringLiteral(".Unknown");

MyClient::MyClient(ConnectionSocket *socket, MyServer *server, QObject *parent)
    : QObject(parent), _sok(socket), _server(server), _loginDeadline(server->loginDeadline())
{
    _sok->setParent(this);
    _sok->setOwner(this);
    qDebug().noquote() << "Client connected" << _sok->traceName();
}

bool MyClient::isOpen() const
{
    return _stage == Stage::Open && _sok->isOpen();
}

bool MyClient::hasUnsent() const
{
    return _sok->isWritable() && !_queue.isEmpty();
}

// Reported by the socket once every byte of the input has been read, or once it was closed.
void MyClient::onDisconnect()
{
    Q_ASSERT(_stage == Stage::Open || _stage == Stage::Closing); // the socket reports it once
    qDebug() << "Client disconnected";
    if (_end == End::None) {
        switch (_sok->ending()) {
        case ConnectionSocket::Ending::Closed:
            _end = End::Closed;
            break;
        case ConnectionSocket::Ending::Reset:
            _end = End::Reset;
            break;
        case ConnectionSocket::Ending::Lost:
            _end = End::Lost;
            break;
        case ConnectionSocket::Ending::Refused:
            _end = End::Refused;
            break;
        }
    }
    _parser.reset(); // a frame cut off by the end is lost
    if (_isLoggedIn) {
        emit removeUserFromGui(_name);
        _server->sendUserLeft(_name);
    }
    emit removeUser(this);
    for (const QString &text : std::as_const(_errorsAtEnd))
        _server->reportError(text);
    _errorsAtEnd.clear();
    // A peer that has only shut down its sending is handed what is queued for it first, by the
    // write passes, as long as it keeps taking it.
    if (_end == End::Closed && hasUnsent()) {
        _stage = Stage::Ended;
        _listener->queueToJudge(this);
        return;
    }
    finish();
}

void MyClient::onReadyRead()
{
    _listener->inputWaiting(this);
}

void MyClient::onReadyWrite()
{
    _listener->outputWaiting(this, true);
}

void MyClient::onError(QAbstractSocket::SocketError socketError)
{
    const QString text = socketErrorText(socketError, _sok->errorString());
    if (text.isEmpty())
        return;
    qDebug() << "Connection error of" << _name << ":" << text;
    // A box that tells of a lost connection while its user still shows as online would be
    // misleading: the others learn of its end, and the name is free again, before the box.
    const bool endHandled = _stage == Stage::Ended || _stage == Stage::Closed;
    if (!endHandled && _sok->isLost())
        _errorsAtEnd.append(text);
    else
        _server->reportError(text);
}

ReadableConnection::Input MyClient::readShare(const Share &share)
{
    if (_stage != Stage::Open)
        return Input::Drained; // what the parser held went with the decision to close
    int frames = 0;
    qint64 bytes = 0;
    for (;;) {
        while (frames < share.frames) {
            const std::optional<FrameParser::Frame> frame = _parser.next();
            if (!frame)
                break;
            ++frames;
            if (!frame->empty && dispatch(frame->code, frame->payload))
                return Input::HeldBack;
        }
        if (frames == share.frames || bytes >= share.bytes)
            return Input::Left;
        char chunk[16 * 1024];
        const qint64 got = _sok->read(chunk, std::min<qint64>(sizeof chunk, share.bytes - bytes));
        if (got <= 0)
            return Input::Drained; // at the end of the input, the socket reports it
        bytes += got;
        _parser.append(chunk, got);
    }
}

bool MyClient::dispatch(quint8 code, const QByteArray &payload)
{
    const QScopedValueRollback dispatching(_dispatching, true);
    PayloadReader in(payload);
    if (code == cmdLogin)
        return login(in.readString());
    if (!_isLoggedIn)
        return false;

    if (code == cmdPublicMessage) {
        const QString text = in.readString();
        const bool overCap = _server->sendPublicMessage(text, _name);
        emit messageToGui(text, _name, QStringList());
        return overCap;
    }
    if (code == cmdPrivateMessage) {
        const QString receivers = in.readString();
        const QString text = in.readString();
        const QStringList users = receivers.split(QLatin1Char(','), Qt::KeepEmptyParts);
        const bool overCap = _server->sendPrivateMessage(text, users, _name);
        emit messageToGui(text, _name, users);
        return overCap;
    }
    return false;
}

bool MyClient::login(const QString &name)
{
    if (!_server->isValidName(name)) {
        _server->reportLoginRefused(this, name, Refusal::InvalidName);
        return sendCommand(cmdErrorNameInvalid);
    }
    if (_server->isNameTaken(name)) {
        _server->reportLoginRefused(this, name, Refusal::NameTaken);
        return sendCommand(cmdErrorNameUsed);
    }
    bool overCap = false;
    QString previousName;
    if (_isLoggedIn) {
        // A new name for a user online: nobody bears the old one any more.
        emit removeUserFromGui(_name);
        overCap = _server->sendUserLeft(_name);
        previousName = _name;
    }
    _name = name;
    _isLoggedIn = true;
    overCap = sendUserList() || overCap;
    emit addUserToGui(name);
    _server->reportLogin(this, previousName);
    return _server->sendUserJoined(_name) || overCap;
}

bool MyClient::sendUserList()
{
    QStringList others;
    for (const QString &name : _server->onlineUserNames()) {
        if (name != _name)
            others.append(name);
    }
    bool overCap = false;
    // Past a few thousand users the names need more than one frame; each one adds to the list.
    for (const QString &list : userListTexts(others)) {
        if (const auto frame = buildFrame(cmdUserList, {list}))
            overCap = send(*frame) || overCap;
        qDebug() << "Send user list to" << _name << ":" << list;
    }
    return overCap;
}

bool MyClient::sendCommand(quint8 code)
{
    const bool overCap = send(*buildFrame(code));
    qDebug() << "Send to" << _name << "command:" << uint(code);
    return overCap;
}

bool MyClient::send(const QByteArray &frame)
{
    if (!_sok->isWritable())
        return false; // nothing reaches the peer any more
    const bool wasEmpty = _queue.isEmpty();
    const bool wasOverCap = _queue.overCap();
    _queue.append(frame);
    if (wasEmpty)
        _listener->outputWaiting(this, _dispatching);
    if (!_queue.overCap())
        return false;
    if (!wasOverCap)
        _listener->queueToJudge(this);
    return true;
}

qint64 MyClient::write(const char *data, qint64 size)
{
    return _sok->write(data, size);
}

void MyClient::written()
{
    if (_stage == Stage::Ended && !hasUnsent())
        finish(); // all handed over, or nothing reaches the peer any more
}

void MyClient::closeForNoLogin()
{
    qDebug().noquote() << "Client" << _sok->traceName() << "has not logged in within"
                       << qint64(_server->loginDeadline().count()) << "ms: closing the connection";
    closeHere(End::NoLogin);
}

void MyClient::stalled()
{
    qDebug() << "Dropping" << _name << "- it has stopped reading:" << _queue.bytes()
             << "bytes unsent, the cap is" << SendQueue::maxBacklog;
    _queue.clear();
    if (_stage == Stage::Ended)
        finish(); // its end was handled when its input ended
    else
        closeHere(End::SlowReader);
}

void MyClient::closeHere(End why)
{
    _end = why;
    _stage = Stage::Closing;
    _parser.reset();
    // The socket reports its end, from the event loop.
    _sok->close(why == End::NoLogin ? ConnectionSocket::Closing::NoLogin
                                    : ConnectionSocket::Closing::SlowReader);
}

void MyClient::finish()
{
    _stage = Stage::Closed;
    _queue.clear();
    _sok->close(ConnectionSocket::Closing::Done);
    _listener->closed(this);
    deleteLater();
}
