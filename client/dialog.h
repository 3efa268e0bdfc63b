#pragma once

#include "pacedinput.h"

#include <QAbstractSocket>
#include <QColor>
#include <QDialog>
#include <QString>

namespace Ui {
class Dialog;
}
class LogFeed;
class QTcpSocket;
class UserListFeed;

// The chat-client window: one connection to a server, the users online and the conversation.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

private slots:
    void onSokConnected();
    void onSokDisconnected();
    void onSokReadyRead();
    void onSokDisplayError(QAbstractSocket::SocketError socketError);
    void on_pbConnect_clicked();
    void on_pbDisconnect_clicked();
    void on_cbToAll_clicked();
    void on_pbSend_clicked();

private:
    void addToLog(const QString &text, const QColor &color);
    void dispatch(quint8 code, const QByteArray &payload);
    void removeUser(const QString &name);
    void refuseLogin(const QString &reason);
    void showError(const QString &text);
    QString peer() const;
    QString recipients() const;

    Ui::Dialog *ui;
    QTcpSocket *_sok;
    PacedInput _input; // holds the pending _blockSize of the current connection
    QString _name;     // the name sent in the latest login
    LogFeed *_log;
    UserListFeed *_users;
};
