/*
 * Lines and their colours wait in two parallel lists until applyPending() inserts them all on top
 * at once.
 */
#include "logfeed.h"

#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

LogFeed::LogFeed(QListWidget *log) : LongList(log) {}

void LogFeed::add(const QString &line, const QVariant &colour)
{
    // An invalid colour is stored too, which keeps both lists index for index.
    _lines.append(line);
    _colours.append(colour);
    requestFrame();
}

bool LogFeed::applyPending()
{
    if (_lines.isEmpty())
        return false;
    // Arrival order A, B, C becomes C, B, A: the newest line lands in row 0.
    std::reverse(_lines.begin(), _lines.end());
    std::reverse(_colours.begin(), _colours.end());
    list()->insertItems(0, _lines);
    {
        // Rows that nothing has drawn or measured yet: their colours need no telling.
        const QSignalBlocker quiet(list()->model());
        for (int row = 0; row < _colours.size(); ++row) {
            if (_colours.at(row).isValid())
                list()->item(row)->setData(Qt::ForegroundRole, _colours.at(row));
        }
    }
    _lines.clear();
    _colours.clear();
    return true;
}
