#include "myclient.h"

#include "commands.h"
#include "directsocket.h"
#include "myserver.h"
#include "payloadreader.h"
#include "socketerrortext.h"
#include "userlist.h"

#include <QDebug>

const QString MyClient::unknownName = QStringLiteral(".Unknown");

MyClient::MyClient(qintptr socketDescriptor, MyServer *server, QObject *parent)
    : QObject(parent), _sok(new DirectSocket(this)), _server(server),
      _loginDeadline(server->loginDeadline())
{
    if (!_sok->setSocketDescriptor(socketDescriptor)) {
        qDebug() << "Client not taken over" << socketDescriptor << ":" << _sok->errorString();
        return;
    }
    connect(_sok, &DirectSocket::connected, this, &MyClient::onConnect);
    connect(_sok, &DirectSocket::disconnected, this, &MyClient::onDisconnect);
    connect(_sok, &DirectSocket::readyRead, this, &MyClient::onReadyRead);
    connect(_sok, &DirectSocket::errorOccurred, this, &MyClient::onError);
    connect(_sok, &DirectSocket::readyWrite, this, [this] { _server->writes().schedule(this); });
    qDebug() << "Client connected" << socketDescriptor;
}

// The socket is handed over connected, so this never runs; it completes the socket's wiring.
void MyClient::onConnect() {}

// Reported by the socket once every byte of the input has been read, or once it was closed.
void MyClient::onDisconnect()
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
    for (const QString &text : std::as_const(_errorsAtEnd))
        _server->reportError(text);
    // What is queued for a peer that has ended its side goes to the system, which sends it
    // before it closes the connection.
    _server->writes().writeNow(this);
    _sok->abort();
    deleteLater();
}

void MyClient::onReadyRead()
{
    _server->reads().ready(this);
}

void MyClient::onError(QAbstractSocket::SocketError socketError)
{
    const QString text = socketErrorText(socketError, _sok->errorString());
    if (text.isEmpty())
        return;
    qDebug() << "Connection error of" << _name << ":" << text;
    // A box that tells of a lost connection while its user still shows as online would be
    // misleading: the others learn of its end, and the name is free again, before the box.
    if (!_ended && _sok->isLost())
        _errorsAtEnd.append(text);
    else
        _server->reportError(text);
}

MyClient::Input MyClient::readShare(const ReadScheduler::Share &share)
{
    const quint64 pastCap = _server->writes().framesPastCap();
    int frames = 0;
    qint64 bytes = 0;
    for (;;) {
        while (frames < share.frames) {
            const std::optional<FrameParser::Frame> frame = _parser.next();
            if (!frame)
                break;
            ++frames;
            if (!frame->empty)
                dispatch(frame->code, frame->payload);
            if (_server->writes().framesPastCap() != pastCap)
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
    if (!_sok->isWritable())
        return; // nothing reaches the peer any more
    const bool wasEmpty = _queue.isEmpty();
    _queue.append(frame);
    if (wasEmpty)
        _server->writes().schedule(this);
    if (_queue.overCap())
        _server->writes().overCap(this);
}

void MyClient::closeForNoLogin()
{
    qDebug() << "Client" << _sok->socketDescriptor() << "has not logged in within"
             << qint64(_server->loginDeadline().count()) << "ms: closing the connection";
    _sok->abort();
}

void MyClient::dropSlowReader()
{
    qDebug() << "Dropping" << _name << "- it has stopped reading:" << _queue.bytes()
             << "bytes unsent, the cap is" << SendQueue::maxBacklog;
    _queue.clear();
    _sok->abort();
}
