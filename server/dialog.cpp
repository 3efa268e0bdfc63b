#include "dialog.h"

#include "dialogkeys.h"
#include "errorboxes.h"
#include "eventtexts.h"
#include "frame.h"
#include "logfeed.h"
#include "logtime.h"
#include "myserver.h"
#include "porttext.h"
#include "sendkeys.h"
#include "ui_dialog.h"
#include "userlistfeed.h"

#include <QHostAddress>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QMessageBox>

namespace {
constexpr quint16 startPort = 1234;
}

Dialog::Dialog(QWidget *parent) : QDialog(parent), ui(new Ui::Dialog)
{
    ui->setupUi(this);
    _log = new LogFeed(ui->lwLog);          // a line costs the same however long the log grows
    _users = new UserListFeed(ui->lwUsers); // a join or a leave: a search, some memory moved
    _server = new MyServer(this, this);
    new ErrorBoxes(_server, this);
    connect(this, &Dialog::messageFromGui, _server, &MyServer::onMessageFromGui);
    connect(_server, &MyServer::addLogToGui, this, &Dialog::onAddLogToGui);
    new SendKeys(ui->pteMessage, ui->pbSend); // Ctrl+Return or Ctrl+Enter in the editor sends
    // Return or Enter in the address or the port starts a stopped listener, once for each press,
    // and does nothing to one that runs; nowhere else do they press a button ("Stop server" was
    // the default one).
    connect(new DialogKeys(this, {ui->leHost, ui->lePort}), &DialogKeys::enterInField, this,
            [this] {
                if (ui->pbStartStop->isChecked())
                    ui->pbStartStop->click();
            });

    if (_server->startServer(QHostAddress(QHostAddress::LocalHost), startPort)) {
        addToLog(EventText::started(serverEndpoint()), Qt::green);
    } else {
        addToLog(EventText::notStarted(serverEndpoint()), Qt::red);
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
    addToLog(EventText::joined(name), Qt::green);
}

void Dialog::onRemoveUserFromGui(const QString &name)
{
    if (_users->remove(name))
        addToLog(EventText::left(name), Qt::green);
}

void Dialog::onMessageToGui(const QString &message, const QString &from, const QStringList &users)
{
    const QString line = EventText::message(message, from, users);
    if (users.isEmpty())
        _log->add(logTimeStamp() + line);
    else
        addToLog(line, Qt::blue);
}

void Dialog::onAddLogToGui(const QString &string, const QColor &color)
{
    addToLog(string, color);
}

// A dialog closes on Escape, which here would end the server: a stray key in the editor or a
// field ended the program. So the window closes by its close button alone.
void Dialog::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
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
        addToLog(EventText::invalidAddress(host), Qt::red);
        ui->pbStartStop->setChecked(true);
        return;
    }
    const QString portText = ui->lePort->text();
    // A text that is no port fails as a port that cannot be listened on: taken as it stands, 0
    // would listen on any port at all, and a larger number on its low 16 bits.
    const std::optional<quint16> port = portFromText(portText);
    const QString typed = host + QLatin1Char(':') + portText;
    if (port && _server->startServer(address, *port)) {
        addToLog(EventText::started(typed), Qt::green);
        ui->pbStartStop->setText(tr("Stop server"));
    } else {
        addToLog(EventText::notStarted(typed), Qt::red);
        ui->pbStartStop->setChecked(true);
    }
}

// Connections already accepted stay open; only new ones are refused.
void Dialog::stopListening()
{
    addToLog(EventText::stopped(serverEndpoint()), Qt::green);
    _server->close();
    ui->pbStartStop->setText(tr("Start server"));
}

QString Dialog::serverEndpoint() const
{
    return _server->serverAddress().toString() + QLatin1Char(':') +
           QString::number(_server->serverPort());
}
