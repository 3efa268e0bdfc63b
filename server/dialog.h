#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QStringList>

class LogFeed;
class MyServer;
class UserListFeed;

namespace Ui {
class Dialog;
}

// The operator's window: runs the listener, shows the log, the users online and their messages,
// and sends the operator's own messages.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

signals:
    void messageFromGui(const QString &message, const QStringList &users);

public slots:
    // MyServer connects the first three by signature.
    void onAddUserToGui(const QString &name);
    void onRemoveUserFromGui(const QString &name);
    void onMessageToGui(const QString &message, const QString &from, const QStringList &users);
    void onAddLogToGui(const QString &string, const QColor &color);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_pbSend_clicked();
    void on_cbToAll_clicked();
    void on_pbStartStop_toggled(bool checked);

private:
    void addToLog(const QString &text, const QColor &color);
    void startListening();
    void stopListening();
    QString serverEndpoint() const;

    Ui::Dialog *ui;
    MyServer *_server;
    LogFeed *_log;
    UserListFeed *_users;
};
