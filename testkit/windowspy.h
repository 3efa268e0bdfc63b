#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// Stands in for the server window: records, in order, what the connection objects tell it.
class WindowSpy : public QObject
{
    Q_OBJECT
public:
    // "add NAME", "remove NAME" and "message TEXT from NAME to [USER|USER]"
    QStringList events;
    std::function<void(const QString &name)> onRemove; // when set, called at each removal
    // Off for a load test, whose heap the texts of its messages would fill.
    bool keepsMessages = true;

    // The names of the users added, or removed, in order.
    QStringList added() const { return names(QStringLiteral("add ")); }
    QStringList removed() const { return names(QStringLiteral("remove ")); }

public slots:
    void onAddUserToGui(const QString &name);
    void onRemoveUserFromGui(const QString &name);
    void onMessageToGui(const QString &message, const QString &from, const QStringList &users);

private:
    QStringList names(const QString &prefix) const;
};
