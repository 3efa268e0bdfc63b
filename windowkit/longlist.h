#pragma once

#include "framepacer.h"

#include <QDeadlineTimer>
#include <QObject>

class LongListDelegate;
class QListWidget;

// A list that may grow long, a log (each new line inserted on top) or a user list of thousands,
// whose rows never change their text. Each row is measured once, and its size kept, so that a
// layout of the whole list costs some 30 ns a row; measured at every layout, as by default, a
// layout of 200,000 rows took a second. The changes that come through it (see LogFeed,
// UserListFeed) wait for the next frame (FramePacer) and go in together; the list is then laid
// out whole, at once, and painted once for all that came within the frame, however many; the
// position the user scrolled to stays. The view's own layouts (at a resize, say) go in batches.
class LongList : public QObject
{
    Q_OBJECT

public:
    explicit LongList(QListWidget *list);

    // Whether changes wait for the next frame.
    bool changesWaiting() const { return _changesWaiting; }

protected:
    QListWidget *list() const { return _list; }
    // A change waits: the next frame applies it.
    void requestFrame()
    {
        _changesWaiting = true;
        _pacer.request();
    }

private:
    static constexpr int rowsPerBatch = 25; // of the view's own layouts, at a resize say
    // Measuring time for rows whose width waits, in a frame that brings no changes: a 25th.
    static constexpr qint64 idleMeasureNs = 2'000'000;
    // Time for the changes of a frame; what remains waits for the next.
    static constexpr qint64 applyMs = 10;

    // Makes the changes that wait, until the deadline (at least one); whether there were any.
    virtual bool applyPending(const QDeadlineTimer &deadline)
    {
        Q_UNUSED(deadline)
        return false;
    }
    void frame();
    void layOut();

    QListWidget *_list;
    LongListDelegate *_delegate;
    FramePacer _pacer;
    bool _changesWaiting = false;
};

// Readies a list that changes by itself (a LongList of its own, the list's child).
void setUpLongList(QListWidget *list);
