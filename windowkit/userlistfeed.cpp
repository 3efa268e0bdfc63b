#include "userlistfeed.h"

#include "sortedlist.h"

#include "longlistview.h"

UserListFeed::UserListFeed(LongListView *users) : LongList(users) {}

void UserListFeed::add(const QString &name)
{
    _changes.append({name, true});
    ++_joining[name];
    requestTick();
}

void UserListFeed::add(const QStringList &names)
{
    for (const QString &name : names)
        add(name);
}

bool UserListFeed::remove(const QString &name)
{
    const auto joining = _joining.find(name);
    if (joining != _joining.end()) {
        // The list puts a new user before those of an equal name, and a leave takes the first
        // of exactly that name: the newest, whose join has not gone in. So it is dropped.
        for (auto change = _changes.end(); change != _changes.begin();) {
            --change;
            if (change->joins && change->name == name) {
                _changes.erase(change);
                break;
            }
        }
        if (--*joining == 0)
            _joining.erase(joining);
        return true;
    }
    int &leaving = _leaving[name];
    if (rowsWithText(list(), name) <= leaving) {
        if (leaving == 0)
            _leaving.remove(name);
        return false;
    }
    ++leaving;
    _changes.append({name, false});
    requestTick();
    return true;
}

void UserListFeed::clear()
{
    // Queue and counts go together, as applyPending() expects a count for each change.
    _changes.clear();
    _joining.clear();
    _leaving.clear();
    list()->clear();
}

bool UserListFeed::applyPending(const QDeadlineTimer &deadline)
{
    if (_changes.isEmpty())
        return false;
    qsizetype done = 0;
    do {
        const Change &change = _changes.at(done++);
        QHash<QString, int> &pending = change.joins ? _joining : _leaving;
        const auto count = pending.find(change.name);
        if (--*count == 0)
            pending.erase(count);
        if (change.joins)
            list()->addItem(change.name);
        else
            delete list()->takeItem(firstRowWithText(list(), change.name));
    } while (done < _changes.size() && !deadline.hasExpired());
    _changes.erase(_changes.begin(), _changes.begin() + done);
    if (!_changes.isEmpty())
        requestTick();
    return true;
}
