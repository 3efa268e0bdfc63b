/*
 * Turns slot calls into lines of text in one shared list, from which the added or removed names
 * are later read back by prefix.
 */
#include "windowspy.h"

void WindowSpy::onAddUserToGui(const QString &name)
{
    events.append(QStringLiteral("add ") + name);
}

void WindowSpy::onRemoveUserFromGui(const QString &name)
{
    events.append(QStringLiteral("remove ") + name);
    // Called after the append, so the callback already finds this removal in events.
    if (onRemove)
        onRemove(name);
}

void WindowSpy::onMessageToGui(const QString &message, const QString &from,
                               const QStringList &users)
{
    if (!keepsMessages)
        return;
    events.append(QStringLiteral("message %1 from %2 to [%3]")
                      .arg(message, from, users.join(QLatin1Char('|'))));
}

QStringList WindowSpy::names(const QString &prefix) const
{
    QStringList names;
    for (const QString &event : events) {
        // With the prefix "add ", "add alice" yields "alice".
        if (event.startsWith(prefix))
            names.append(event.mid(prefix.size()));
    }
    return names;
}
