#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>

// chat-serverd's log on standard output: one line per event, an ISO 8601 time stamp followed by
// the event's text, as the server window's log words it. It stands in for the window: the server
// connects the same three signals of every connection to it.
class ServiceLog : public QObject
{
    Q_OBJECT

public:
    explicit ServiceLog(std::FILE *out, QObject *parent = nullptr);

    // text begins with the blank that follows the time stamp, as the event texts do.
    void write(const QString &text);

public slots:
    void onAddUserToGui(const QString &name);
    void onRemoveUserFromGui(const QString &name);
    void onMessageToGui(const QString &message, const QString &from, const QStringList &users);
    // Where the window would show an "Error" box.
    void onError(const QString &text);

private:
    std::FILE *_out;
};

// The time stamp of a line: the local time with its offset from UTC, to the millisecond,
// 2026-12-24T14:03:07.123+01:00. The local time is looked up once a second.
QString serviceTimeStamp();
