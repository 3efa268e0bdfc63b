#include "longlist.h"

#include "longlistview.h"

LongList::LongList(LongListView *list)
    : QObject(list), _list(list), _pacer([this] { onTick(); }, this)
{
    list->setWidthsMayWait([this] { _pacer.request(); });
}

void LongList::onTick()
{
    _changesWaiting = false;
    // The tick's changes laid out at once: the paint that follows shows them all.
    if (applyPending(QDeadlineTimer(applyMs)))
        _list->doItemsLayout();
    else
        _list->measureWaiting(idleMeasureNs);
    if (_list->anyWaiting())
        _pacer.request();
}
