#include "dialog.h"

#include "errorboxes.h"
#include "frame.h"
#include "logfeed.h"
#include "logtime.h"
#include "myserver.h"
#include "ui_dialog.h"
#include "userlistfeed.h"

#include <QHostAddress>
#include <QListWidgetItem>
#include <QMessageBox>

#include <limits>

namespace {
constexpr quint16 startPort = 1234;
}

Dialog::Dialog(QWidget *parent) : QDialog(parent), ui(new Ui::Dialog)
{
    ui->setupUi(this);
    _log = new LogFeed(ui->lwLog);          // a line costs the same however long the log grows
    _users = new UserListFeed(ui->lwUsers); // and a join or a leave however many are online
    _server = new MyServer(this, this);
    new ErrorBoxes(_server, this);
    connect(this, &Dialog::messageFromGui, _server, &MyServer::onMessageFromGui);
    connect(_server, &MyServer::addLogToGui, this, &Dialog::onAddLogToGui);

    if (_server->startServer(QHostAddress(QHostAddress::LocalHost), startPort)) {
        addToLog(QStringLiteral(" server strated at ") + serverEndpoint(), Qt::green);
    } else {
        addToLog(QStringLiteral(" server not strated at ") + serverEndpoint(), Qt::red);
        ui->pbStartStop->setChecked(true); // runs the stop handling: the window comes up Stopped
    }
}

Dialog::~Dialog()
{
    delete ui;
}

void Dialog::onAddUserToGui(const QString &name)
{
    _users->add(name);
    addToLog(QLatin1Char(' ') + name + QStringLiteral(" joined"), Qt::green);
}

void Dialog::onRemoveUserFromGui(const QString &name)
{
    if (_users->remove(name))
        addToLog(QLatin1Char(' ') + name + QStringLiteral(" left"), Qt::green);
}

void Dialog::onMessageToGui(const QString &message, const QString &from, const QStringList &users)
{
    const QString line = QStringLiteral(" message from ") + from + QStringLiteral(": ") + message;
    if (users.isEmpty())
        _log->add(logTimeStamp() + line + QStringLiteral(" to all"));
    else
        addToLog(line + QStringLiteral(" to ") + users.join(QLatin1Char(',')), Qt::blue);
}

void Dialog::onAddLogToGui(const QString &string, const QColor &color)
{
    addToLog(string, color);
}

void Dialog::on_pbSend_clicked()
{
    if (ui->lwUsers->count() == 0) {
        QMessageBox::information(this, QString(), tr("No clients connected"), QMessageBox::Ok,
                                 QMessageBox::NoButton);
        return;
    }
    const QString message = ui->pteMessage->document()->toPlainText();
    // A server message's frame carries the text alone; a longer block cannot be framed.
    if (Frame::blockSize({message}) > Frame::maxBlockSize) {
        QMessageBox::information(this, tr("Error"), tr("The message is too long to send."),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    QStringList users;
    if (!ui->cbToAll->isChecked()) {
        const QList<QListWidgetItem *> selected = ui->lwUsers->selectedItems();
        for (const QListWidgetItem *item : selected)
            users.append(item->text());
    }
    emit messageFromGui(message, users);
    ui->pteMessage->clear();

    if (users.isEmpty())
        addToLog(QStringLiteral("Sended public server message"), Qt::black);
    else
        addToLog(QStringLiteral("Sended private server message to ") + users.join(QLatin1Char(',')),
                 Qt::black);
}

void Dialog::on_cbToAll_clicked()
{
    ui->pbSend->setText(ui->cbToAll->isChecked() ? tr("Send To All") : tr("Send To Selected"));
}

void Dialog::on_pbStartStop_toggled(bool checked)
{
    if (checked)
        stopListening();
    else
        startListening();
}

void Dialog::addToLog(const QString &text, const QColor &color)
{
    _log->add(logTimeStamp() + text, color);
}

// A failed start checks the button again, which runs the stop handling before this returns.
void Dialog::startListening()
{
    const QString host = ui->leHost->text();
    QHostAddress address;
    if (!address.setAddress(host)) {
        addToLog(QStringLiteral(" invalid address ") + host, Qt::red);
        ui->pbStartStop->setChecked(true);
        return;
    }
    const QString portText = ui->lePort->text();
    bool isNumber = false;
    const int port = portText.trimmed().toInt(&isNumber);
    // A text that is no port fails as a port that cannot be listened on: taken as it stands, 0
    // would listen on any port at all, and a larger number on its low 16 bits.
    const bool isPort = isNumber && port >= 1 && port <= std::numeric_limits<quint16>::max();
    const QString typed = host + QLatin1Char(':') + portText;
    if (isPort && _server->startServer(address, quint16(port))) {
        addToLog(QStringLiteral(" server strated at ") + typed, Qt::green);
        ui->pbStartStop->setText(tr("Stop server"));
    } else {
        addToLog(QStringLiteral(" server not strated at ") + typed, Qt::red);
        ui->pbStartStop->setChecked(true);
    }
}

// Connections already accepted stay open; only new ones are refused.
void Dialog::stopListening()
{
    addToLog(QStringLiteral(" server stopped at ") + serverEndpoint(), Qt::green);
    _server->close();
    ui->pbStartStop->setText(tr("Start server"));
}

QString Dialog::serverEndpoint() const
{
    return _server->serverAddress().toString() + QLatin1Char(':') +
           QString::number(_server->serverPort());
}
