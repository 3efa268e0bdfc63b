#pragma once

#include "tickpacer.h"

#include <QDeadlineTimer>
#include <QObject>

class LongListView;

// The display ticks of a long list (LongListView) that changes by itself: the changes that come
// through it (see LogFeed, UserListFeed) wait for the next tick (TickPacer) and go in together,
// laid out and painted once for all that came within the tick, however many. The rows' widths
// that waited are measured in the ticks that bring no changes, those in view first.
class LongList : public QObject
{
    Q_OBJECT

public:
    explicit LongList(LongListView *list);

    // Whether changes wait for the next tick.
    bool changesWaiting() const { return _changesWaiting; }

protected:
    LongListView *list() const { return _list; }
    // A change waits: the next tick applies it.
    void requestTick()
    {
        _changesWaiting = true;
        _pacer.request();
    }

private:
    // Measuring time for rows whose width waits, in a tick that brings no changes: a 25th of it.
    static constexpr qint64 idleMeasureNs = 2'000'000;
    // Time for the changes of a tick; what remains waits for the next.
    static constexpr qint64 applyMs = 10;

    // Makes the changes that wait, until the deadline (at least one); whether there were any.
    virtual bool applyPending(const QDeadlineTimer &deadline)
    {
        Q_UNUSED(deadline)
        return false;
    }
    void onTick();

    LongListView *_list;
    TickPacer _pacer;
    bool _changesWaiting = false;
};
