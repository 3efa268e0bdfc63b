#include "dialog.h"
#include "ui_dialog.h"

#include "commands.h"
#include "dialogkeys.h"
#include "frame.h"
#include "logfeed.h"
#include "logtime.h"
#include "names.h"
#include "payloadreader.h"
#include "sendkeys.h"
#include "socketerrortext.h"
#include "userlistfeed.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QTcpSocket>

#include <optional>

Dialog::Dialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::Dialog), _sok(new QTcpSocket(this)),
      _input(
          _sok, [this](quint8 code, const QByteArray &payload) { dispatch(code, payload); }, this)
{
    ui->setupUi(this);
    _log = new LogFeed(ui->lwLog);          // a line costs the same however long the log grows
    _users = new UserListFeed(ui->lwUsers); // a join or a leave: a search, some memory moved

    connect(_sok, &QTcpSocket::readyRead, this, &Dialog::onSokReadyRead);
    connect(_sok, &QTcpSocket::connected, this, &Dialog::onSokConnected);
    connect(_sok, &QTcpSocket::disconnected, this, &Dialog::onSokDisconnected);
    connect(_sok, &QTcpSocket::errorOccurred, this, &Dialog::onSokDisplayError);
    // Ctrl+Return or Ctrl+Enter in the editor sends, as in other chat programs; Return alone
    // breaks the line.
    new SendKeys(ui->pteMessage, ui->pbSend);
    // Return or Enter in the host, the port or the name connects, once for each press; nowhere
    // else do they press Connect, and a held key presses no button again.
    connect(new DialogKeys(this, {ui->leHost, ui->sbPort, ui->leName}), &DialogKeys::enterInField,
            ui->pbConnect, &QAbstractButton::click);
}

Dialog::~Dialog()
{
    _sok->disconnect(this); // the socket closes after the form is gone: nothing left to show it
    delete ui;
}

void Dialog::onSokConnected()
{
    ui->pbConnect->setEnabled(false);
    ui->pbDisconnect->setEnabled(true);
    _input.reset();
    addToLog(QStringLiteral("Connected to ") + peer(), Qt::green);

    _name = ui->leName->text();
    const std::optional<QByteArray> login = Frame::build(cmdLogin, {_name});
    if (login)
        _sok->write(*login);
    else
        refuseLogin(QStringLiteral("This name is invalid.")); // too long to frame, so never valid
}

void Dialog::onSokDisconnected()
{
    ui->pbConnect->setEnabled(true);
    ui->pbDisconnect->setEnabled(false);
    ui->pbSend->setEnabled(false);
    _users->clear();
    addToLog(QStringLiteral("Disconnected from ") + peer(), Qt::green);
}

void Dialog::onSokReadyRead()
{
    _input.readyRead();
}

void Dialog::onSokDisplayError(QAbstractSocket::SocketError socketError)
{
    const QString text = socketErrorText(socketError, _sok->errorString());
    if (!text.isEmpty()) // a closed connection is reported by onSokDisconnected
        showError(text);
}

void Dialog::on_pbConnect_clicked()
{
    _sok->connectToHost(ui->leHost->text(), quint16(ui->sbPort->value()), QIODevice::ReadWrite);
}

void Dialog::on_pbDisconnect_clicked()
{
    _sok->disconnectFromHost();
}

void Dialog::on_cbToAll_clicked()
{
    ui->pbSend->setText(ui->cbToAll->isChecked() ? QStringLiteral("Send To All")
                                                 : QStringLiteral("Send To Selected"));
}

void Dialog::on_pbSend_clicked()
{
    const QString text = ui->pteMessage->document()->toPlainText();
    // The server relays the text beside the sender's name, to everybody or to each recipient;
    // the copy for the sender has the size of the frame sent here.
    const QString longestSender(Names::maxLength, QLatin1Char('_'));
    std::optional<QByteArray> frame;
    if (Frame::blockSize({longestSender, text}) <= Frame::maxBlockSize)
        frame = ui->cbToAll->isChecked() ? Frame::build(cmdPublicMessage, {text})
                                         : Frame::build(cmdPrivateMessage, {recipients(), text});
    if (!frame) {
        showError(QStringLiteral("The message is too long to send."));
        return;
    }
    _sok->write(*frame);
    ui->pteMessage->clear();
}

void Dialog::addToLog(const QString &text, const QColor &color)
{
    _log->add(logTimeStamp() + QLatin1Char(' ') + text, color);
}

void Dialog::dispatch(quint8 code, const QByteArray &payload)
{
    PayloadReader in(payload);
    switch (code) {
    case cmdUserList: {
        addToLog(QStringLiteral("Received user list ") + _name, Qt::green);
        ui->pbSend->setEnabled(true);
        const QString users = in.readString();
        if (!users.isEmpty())
            _users->add(users.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive));
        break;
    }
    case cmdUserJoined: {
        const QString name = in.readString();
        _users->add(name);
        addToLog(name + QStringLiteral(" joined"), Qt::green);
        break;
    }
    case cmdUserLeft:
        removeUser(in.readString());
        break;
    case cmdPublicMessage: {
        const QString from = in.readString();
        addToLog(QLatin1Char('[') + from + QStringLiteral("]: ") + in.readString(), Qt::black);
        break;
    }
    case cmdPrivateMessage: {
        const QString counterpart = in.readString();
        addToLog(QLatin1Char('[') + counterpart + QStringLiteral("](private): ") + in.readString(),
                 Qt::blue);
        break;
    }
    case cmdPublicServerMessage:
        addToLog(QStringLiteral("[PublicServerMessage]: ") + in.readString(), Qt::red);
        break;
    case cmdPrivateServerMessage:
        addToLog(QStringLiteral("[PrivateServerMessage]: ") + in.readString(), Qt::red);
        break;
    case cmdLoginAccepted:
        ui->pbSend->setEnabled(true);
        addToLog(QStringLiteral("Enter as ") + _name, Qt::green);
        break;
    case cmdErrorNameInvalid:
        refuseLogin(QStringLiteral("This name is invalid."));
        break;
    case cmdErrorNameUsed:
        refuseLogin(QStringLiteral("This name is already used."));
        break;
    default:
        break; // unknown codes are passed over
    }
}

void Dialog::removeUser(const QString &name)
{
    if (_users->remove(name))
        addToLog(name + QStringLiteral(" left"), Qt::green);
}

void Dialog::refuseLogin(const QString &reason)
{
    // Nothing more of this connection is acted on. The box opens from the event loop, not in the
    // middle of the frames that arrived with the refusal.
    _input.stop();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            showError(reason);
            _sok->disconnectFromHost(); // only now: the box is modal, and the connection may be
                                        // gone
        },
        Qt::QueuedConnection);
}

void Dialog::showError(const QString &text)
{
    QMessageBox::information(this, QStringLiteral("Error"), text, QMessageBox::Ok);
}

QString Dialog::peer() const
{
    return _sok->peerAddress().toString() + QLatin1Char(':') + QString::number(_sok->peerPort());
}

QString Dialog::recipients() const
{
    QStringList names;
    for (const QListWidgetItem *item : ui->lwUsers->selectedItems())
        names.append(item->text());
    return names.isEmpty() ? QString() : names.join(QLatin1Char(','));
}
