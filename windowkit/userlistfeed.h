#pragma once

#include "longlist.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Joins and leaves on their way into a sorted user list: those that come within a tick go in
// together. A leave is judged when it comes, against the list as it will stand, so that the
// window can tell at once whether the name was there.
class UserListFeed : public LongList
{
public:
    explicit UserListFeed(LongListView *users);

    void add(const QString &name);
    void add(const QStringList &names);
    // Takes out the first user of exactly that name, as the list will stand; whether there was
    // one.
    bool remove(const QString &name);
    // Empties the list, at once.
    void clear();

private:
    struct Change
    {
        QString name;
        bool joins;
    };

    bool applyPending(const QDeadlineTimer &deadline) override;

    QList<Change> _changes;       // in the order they came
    QHash<QString, int> _joining; // names of the joins among them, and how many
    QHash<QString, int> _leaving;
};
