#include "logfeed.h"
#include "logaccessible.h"

#include "longlistview.h"

LogFeed::LogFeed(LongListView *log) : LongList(log)
{
    LogAccessible::attach(log);
}

void LogFeed::add(const QString &line, const QVariant &colour)
{
    _lines.append(line);
    _colours.append(colour);
    requestTick();
}

bool LogFeed::applyPending(const QDeadlineTimer &deadline)
{
    if (_lines.isEmpty())
        return false;
    // Each line at row 0, the oldest first. One insert of them all would cost more: the list
    // puts the rows of one insert in one by one, at rows 0, 1, 2 and so on, moving every row
    // below for each but the first, a cost that grows with the log, where a row put at row 0
    // moves none. The view lays itself out and repaints once for the tick all the same.
    // The layout that follows finds each new row's height in its text: a tick takes in so many
    // characters at most.
    qsizetype done = 0;
    qsizetype characters = 0;
    do {
        auto *item = new QListWidgetItem(_lines.at(done));
        if (_colours.at(done).isValid())
            item->setData(Qt::ForegroundRole, _colours.at(done));
        list()->insertItem(0, item);
        characters += _lines.at(done).size();
        ++done;
    } while (done < _lines.size() && characters < charactersPerTick && !deadline.hasExpired());
    _lines.erase(_lines.begin(), _lines.begin() + done);
    _colours.erase(_colours.begin(), _colours.begin() + done);
    if (!_lines.isEmpty())
        requestTick();
    return true;
}
