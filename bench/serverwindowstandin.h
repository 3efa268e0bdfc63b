#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Stands in for the server window of a server core under a benchmark program: counts logins and
// leaves.
class ServerWindowStandIn : public QObject
{
    Q_OBJECT
public:
    int added = 0;
    int removed = 0;

public slots:
    void onAddUserToGui(const QString &) { ++added; }
    void onRemoveUserFromGui(const QString &) { ++removed; }
    void onMessageToGui(const QString &, const QString &, const QStringList &) {}
};
