#include "myclient.h"

#include "commands.h"
#include "myserver.h"
#include "payloadreader.h"
#include "userlist.h"

#include <QDebug>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

const QString MyClient::unknownName = QStringLiteral(".Unknown");

MyClient::MyClient(qintptr socketDescriptor, MyServer *server, QObject *parent)
    : QObject(parent), _sok(new QTcpSocket(this)), _server(server), _reader(_sok)
{
    _takenOver = _sok->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                           QIODevice::ReadWrite);
    if (!_takenOver) {
        // Only a descriptor that is not open fails, or one that the socket has closed on failing.
        qDebug() << "Client not taken over" << socketDescriptor << ":" << _sok->errorString();
        return;
    }
    connect(_sok, &QTcpSocket::connected, this, &MyClient::onConnect);
    connect(_sok, &QTcpSocket::disconnected, this, &MyClient::onDisconnect);
    connect(_sok, &QTcpSocket::readyRead, this, &MyClient::onReadyRead);
    connect(_sok, &QTcpSocket::errorOccurred, this, &MyClient::onError);
    qDebug() << "Client connected" << socketDescriptor;

    _loginTimer.setSingleShot(true);
    _loginTimer.setInterval(server->loginDeadline());
    connect(&_loginTimer, &QTimer::timeout, this, &MyClient::closeForNoLogin);
    connect(this, &MyClient::addUserToGui, &_loginTimer, &QTimer::stop); // a login is accepted
    _loginTimer.start();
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
    _loginTimer.stop();
    qDebug() << "Client disconnected";
    if (_isLoggedIn) {
        emit removeUserFromGui(_name);
        _server->sendUserLeft(_name);
    }
    emit removeUser(this);
}

void MyClient::closeForNoLogin()
{
    qDebug() << "Client" << _sok->socketDescriptor() << "has not logged in within"
             << qint64(_loginTimer.intervalAsDuration().count()) << "ms: closing the connection";
    _sok->abort();
}

bool MyClient::connectionLost() const
{
    if (!_sok->isValid())
        return true; // a failed read closes the socket before it reports the error
#ifdef Q_OS_UNIX
    // A failed write leaves the socket open until the error has been reported.
    pollfd state{int(_sok->socketDescriptor()), POLLIN, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)) != 0;
#else
    return false;
#endif
}

void MyClient::onReadyRead()
{
    _reader.readFrames([this](quint8 code, const QByteArray &payload) { dispatch(code, payload); });
}

void MyClient::onError(QAbstractSocket::SocketError socketError)
{
    QString text;
    switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
        return;
    case QAbstractSocket::HostNotFoundError:
        text = QStringLiteral("The host was not found");
        break;
    case QAbstractSocket::ConnectionRefusedError:
        text = QStringLiteral("The connection was refused by the peer.");
        break;
    default:
        text = QStringLiteral("The following error occurred: ") + _sok->errorString();
    }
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
    if (_dropping)
        return;
    if (_sok->bytesToWrite() + frame.size() > maxBacklog) {
        dropSlowReader();
        return;
    }
    _sok->write(frame);
}

void MyClient::dropSlowReader()
{
    _dropping = true;
    qDebug() << "Dropping" << _name << "- it has stopped reading:" << _sok->bytesToWrite()
             << "bytes unsent, the cap is" << maxBacklog;
    // The caller may be walking the registry, which the end of this connection changes and
    // announces; so the connection ends from the event loop, once the walk is over.
    QMetaObject::invokeMethod(
        this, [this] { _sok->abort(); }, Qt::QueuedConnection);
}
