#include "longlistview.h"

#include "longlistdelegate.h"
#include "steadyscrollbar.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStylePainter>

#include <algorithm>
#include <utility>

LongListView::LongListView(QWidget *parent)
    : QListWidget(parent), _delegate(new LongListDelegate(this))
{
    setItemDelegate(_delegate);
    // Bars repainted as they change. QAbstractScrollArea lays its bars out again whenever a range
    // changes, from a queued call, and that raises and so repaints them: here it is done where a
    // bar comes or goes (updateGeometries()).
    for (QScrollBar *bar : {static_cast<QScrollBar *>(new SteadyScrollBar(Qt::Vertical, this)),
                            static_cast<QScrollBar *>(new SteadyScrollBar(Qt::Horizontal, this))}) {
        if (bar->orientation() == Qt::Vertical)
            setVerticalScrollBar(bar);
        else
            setHorizontalScrollBar(bar);
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    }
    // Rows in another order (none of the lists is sorted anew) are measured anew.
    const auto forgetAll = [this] {
        _sizes.forgetAll(model()->rowCount());
        _place = {};
        _shownChanged = true;
        scheduleDelayedItemsLayout();
    };
    connect(model(), &QAbstractItemModel::layoutChanged, this, forgetAll);
    connect(model(), &QAbstractItemModel::rowsMoved, this, forgetAll);
}

QSize LongListView::keptSize(const QModelIndex &index) const
{
    if (index.model() != model() || index.row() >= _sizes.count())
        return {};
    return _sizes.size(index.row());
}

void LongListView::setWidthsMayWait(std::function<void()> whenFound)
{
    _widthsWait = std::move(whenFound);
}

QStyleOptionViewItem LongListView::itemOption() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStyleOptionViewItem option;
    initViewItemOption(&option);
#else
    QStyleOptionViewItem option = viewOptions();
#endif
    return option;
}

void LongListView::layOutRows() const
{
    if (_sizes.laidOut())
        return;
    QStyleOptionViewItem option = itemOption();
    option.rect = QRect(QPoint(), maximumViewportSize());
    const bool mayWait = bool(_widthsWait);
    const bool waitingBefore = _sizes.anyWaiting();
    _sizes.layOut([&](int row) {
        return _delegate->measureForLayout(option, model()->index(row, 0), mayWait);
    });
    if (mayWait && !waitingBefore && _sizes.anyWaiting())
        _widthsWait();
}

void LongListView::measureWaiting(qint64 budgetNs)
{
    layOutRows();
    if (!_sizes.anyWaiting())
        return;
    int first = 0;
    int last = -1;
    rowsIn(viewport()->rect().translated(horizontalOffset(), verticalOffset()), &first, &last);
    const QStyleOptionViewItem option = itemOption();
    const bool wider = _sizes.measureWaiting(first, last, budgetNs, [&](int row) {
        return _delegate->measure(option, model()->index(row, 0));
    });
    if (wider) { // as wide as the widest row, every row is drawn wider
        updateGeometries();
        viewport()->update();
    }
}

QSize LongListView::contentsExtent() const
{
    layOutRows();
    return {_sizes.widest(), _sizes.total()};
}

int LongListView::topOf(int row) const
{
    return row >= _sizes.count() ? _sizes.total() : _sizes.top(row);
}

bool LongListView::rowsIn(const QRect &area, int *first, int *last) const
{
    layOutRows();
    if (_sizes.count() == 0 || area.right() < 0 || area.bottom() < 0 ||
        area.top() >= _sizes.total())
        return false;
    *first = area.top() <= 0 ? 0 : _sizes.rowAt(area.top());
    *last = area.bottom() >= _sizes.total() ? _sizes.count() - 1 : _sizes.rowAt(area.bottom());
    return true;
}

int LongListView::rowAt(const QPoint &point) const
{
    layOutRows();
    if (point.x() < 0)
        return -1;
    const int row = _sizes.rowAt(point.y());
    return row >= 0 && isEnabled(row) ? row : -1;
}

bool LongListView::isEnabled(int row) const
{
    return model()->flags(model()->index(row, 0, rootIndex())) & Qt::ItemIsEnabled;
}

QRect LongListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != modelColumn())
        return {};
    layOutRows();
    // As wide as the view or the widest row, as QListView makes its rows.
    const int row = index.row();
    const int width = std::max({_sizes.width(row), _sizes.widest(), viewport()->width()});
    return QRect(-horizontalOffset(), _sizes.top(row) - verticalOffset(), width,
                 _sizes.height(row));
}

QModelIndex LongListView::indexAt(const QPoint &point) const
{
    layOutRows();
    const QPoint at = point + QPoint(horizontalOffset(), verticalOffset());
    const int row = _sizes.rowAt(at.y());
    if (row < 0 || at.x() < 0)
        return {};
    const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
    return visualRect(index).contains(point) ? index : QModelIndex();
}

int LongListView::horizontalOffset() const
{
    const QScrollBar *bar = horizontalScrollBar();
    return isRightToLeft() ? bar->maximum() - bar->value() : bar->value();
}

int LongListView::verticalOffset() const
{
    layOutRows();
    if (_sizes.count() == 0)
        return 0;
    if (_place.row >= 0)
        return topOf(std::min(_place.row, _sizes.count() - 1)) + (perItem() ? 0 : _place.into);
    const int value = verticalScrollBar()->value();
    return perItem() ? topOf(std::clamp(value, 0, _sizes.count())) : value;
}

// The reader's place, where he has scrolled down, before the first of the changes that wait.
void LongListView::holdPlace()
{
    const int value = verticalScrollBar()->value();
    if (_place.row >= 0 || value == 0 || _sizes.count() == 0)
        return;
    if (perItem()) {
        _place.row = std::min(value, _sizes.count() - 1);
        return;
    }
    layOutRows();
    _place.row = std::max(0, _sizes.rowAt(std::min(value, _sizes.total() - 1)));
    _place.into = value - _sizes.top(_place.row);
}

// The scroll bar takes the place held, the rows laid out anew.
void LongListView::takePlace()
{
    if (_place.row < 0)
        return;
    const Place place = std::exchange(_place, {});
    if (_sizes.count() == 0)
        return;
    const int row = std::min(place.row, _sizes.count() - 1);
    // The rows that show stay where they are: nothing to scroll or to draw anew.
    _keepingPlace = true;
    verticalScrollBar()->setValue(perItem() ? row : _sizes.top(row) + place.into);
    _keepingPlace = false;
}

void LongListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    if (parent == rootIndex()) {
        holdPlace();
        if (_place.row >= start)
            _place.row += end - start + 1;
        else
            _shownChanged = true;
        _sizes.inserted(start, end - start + 1);
        scheduleDelayedItemsLayout();
    }
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
    QAbstractItemView::rowsInserted(parent, start, end);
}

void LongListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (parent != rootIndex())
        return;
    holdPlace();
    if (_place.row > end) {
        _place.row -= end - start + 1;
    } else {
        _shownChanged = true;
        if (_place.row >= start) {
            _place.row = start;
            _place.into = 0;
        }
    }
    _sizes.removed(start, end);
    scheduleDelayedItemsLayout();
}

void LongListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                               const QVector<int> &roles)
{
    // The roles that change a row's size (its colour and alignment do not).
    static const QVector<int> sized{Qt::DisplayRole,    Qt::EditRole,     Qt::FontRole,
                                    Qt::DecorationRole, Qt::SizeHintRole, Qt::CheckStateRole};
    const bool resized = roles.isEmpty() || std::any_of(roles.begin(), roles.end(), [](int role) {
                             return sized.contains(role);
                         });
    if (resized && topLeft.parent() == rootIndex() && topLeft.row() <= bottomRight.row() &&
        bottomRight.row() < _sizes.count()) {
        _sizes.forget(topLeft.row(), bottomRight.row());
        _shownChanged = true;
        scheduleDelayedItemsLayout();
    }
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void LongListView::reset()
{
    QListView::reset();
    _sizes.forgetAll(model()->rowCount(rootIndex()));
    _place = {};
    _shownChanged = true;
}

void LongListView::changeEvent(QEvent *event)
{
    // A new font or style measures every row anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _sizes.forgetAll(model()->rowCount(rootIndex()));
        _delegate->forgetFonts();
        _shownChanged = true;
    }
    QListWidget::changeEvent(event);
}

void LongListView::doItemsLayout()
{
    // As QListView: the scroll bars that show or hide resize the view, which lays out nothing.
    const State before = state();
    setState(ExpandingState);
    layOutRows();
    _placing = true;
    // The scroll bars, and a repaint where the rows that show have changed: not where the reader
    // scrolled down sees the same rows, the new ones above them.
    if (std::exchange(_shownChanged, false))
        // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
        QAbstractItemView::doItemsLayout();
    else
        updateGeometries();
    takePlace();
    _placing = false;
    setState(before);
}

// How many of the last rows fit in the view, as QListView counts its page when it scrolls by
// rows: the rows that show at the end of the list.
int LongListView::perItemPageSteps() const
{
    const int length = viewport()->height();
    if (_sizes.total() <= length)
        return _sizes.count() + 1;
    int steps = 0;
    int left = length;
    for (int row = _sizes.count() - 1; row >= 0; --row) {
        left -= _sizes.height(row);
        if (left < 0)
            break;
        ++steps;
    }
    return std::max(steps, 1);
}

void LongListView::updateGeometries()
{
    QScrollBar *horizontal = horizontalScrollBar();
    QScrollBar *vertical = verticalScrollBar();
    const int rows = model()->rowCount(rootIndex());
    if (geometry().isEmpty() || rows <= 0) {
        horizontal->setRange(0, 0);
        vertical->setRange(0, 0);
    } else {
        // As QListView's scroll bars, of a list as tall as its rows and as wide as the widest.
        const QSize contents = contentsExtent();
        const QSize first(std::max(0, _sizes.width(0)), _sizes.height(0));
        const QSize shown = QWidget::contentsRect().marginsRemoved(viewportMargins()).size();
        // Both bars shown as needed, one would show for the room that the other takes
        // (QTBUG-39902).
        const bool bothAsNeeded = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
                                  horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;

        horizontal->setSingleStep(first.width());
        horizontal->setPageStep(viewport()->width());
        const bool tall = contents.height() > shown.height();
        const bool wideShown = contents.width() > shown.width() - (tall ? vertical->width() : 0);
        if (bothAsNeeded && !wideShown)
            horizontal->setRange(0, 0);
        else
            horizontal->setRange(0, contents.width() - viewport()->width());

        if (perItem()) {
            const int pageSteps = perItemPageSteps();
            vertical->setSingleStep(1);
            vertical->setPageStep(pageSteps);
            vertical->setRange(0, rows - pageSteps);
        } else {
            vertical->setSingleStep(first.height());
            vertical->setPageStep(viewport()->height());
            const bool wide = contents.width() > shown.width();
            const bool tallShown =
                contents.height() > shown.height() - (wide ? horizontal->height() : 0);
            if (bothAsNeeded && !tallShown)
                vertical->setRange(0, 0);
            else
                vertical->setRange(0, contents.height() - viewport()->height());
        }
    }
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
    QAbstractItemView::updateGeometries();
    // A scroll bar that comes or goes does so now, the view resized, as QListView has it: a paint
    // before would draw the rows in a view of the size before. (Laying the bars out raises them
    // too, which repaints them: not at every change.)
    const auto comesOrGoes = [this](const QScrollBar *bar, Qt::ScrollBarPolicy policy) {
        return policy == Qt::ScrollBarAsNeeded &&
               (bar->minimum() < bar->maximum()) != bar->isVisibleTo(this);
    };
    if (comesOrGoes(horizontal, horizontalScrollBarPolicy()) ||
        comesOrGoes(vertical, verticalScrollBarPolicy()))
        setViewportMargins(viewportMargins());
}

void LongListView::scrollContentsBy(int dx, int dy)
{
    if (_keepingPlace)
        return;
    if (_placing) { // the rows laid out anew show elsewhere
        viewport()->update();
        return;
    }
    _place = {}; // the reader scrolled: his place is where the scroll bar now says
    if (perItem() && dy != 0 && _sizes.count() > 0) {
        layOutRows();
        const int current = std::clamp(verticalScrollBar()->value(), 0, _sizes.count());
        const int previous = std::clamp(current + dy, 0, _sizes.count());
        dy = topOf(previous) - topOf(current);
    }
    viewport()->scroll(isRightToLeft() ? -dx : dx, dy);
}

void LongListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (index.parent() != rootIndex() || index.column() != modelColumn())
        return;
    executeDelayedItemsLayout();
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    if (hint == EnsureVisible && viewport()->rect().contains(rect)) {
        viewport()->update(rect);
        return;
    }
    verticalScrollBar()->setValue(verticalScrollValue(index, rect, hint));
}

// As QListView scrolls a list of rows top to bottom to a row.
int LongListView::verticalScrollValue(const QModelIndex &index, const QRect &rect,
                                      ScrollHint hint) const
{
    const QRect area = viewport()->rect();
    const bool above = hint == EnsureVisible && rect.top() < area.top();
    const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
    const int value = verticalScrollBar()->value();
    if (!perItem()) {
        if (hint == PositionAtTop || above)
            return value + rect.top();
        if (hint == PositionAtBottom || below)
            return value + std::min(rect.top(), rect.bottom() - area.height() + 1);
        if (hint == PositionAtCenter)
            return value + rect.top() - (area.height() - rect.height()) / 2;
        return value;
    }
    if (above)
        hint = PositionAtTop;
    else if (below)
        hint = PositionAtBottom;
    const int row = index.row();
    int top = row;
    while (top > 0 && _sizes.top(row) - _sizes.top(top - 1) + rect.height() <= area.height())
        --top;
    const int shown = row - top + 1;
    switch (hint) {
    case PositionAtTop:
        return row;
    case PositionAtBottom:
        return row - shown + 1;
    case PositionAtCenter:
        return row - shown / 2;
    default:
        return value;
    }
}

void LongListView::paintEvent(QPaintEvent *event)
{
    // As QListView paints its rows. The scroll bars follow changes in a pass of their own, the
    // rows laid out and the reader's place held meanwhile (verticalOffset()).
    layOutRows();
    QStyleOptionViewItem option = itemOption();
    QStylePainter painter(viewport());
    int first = 0;
    int last = -1;
    rowsIn(event->rect().translated(horizontalOffset(), verticalOffset()), &first, &last);
    const QModelIndex current = currentIndex();
    const QModelIndex hover = viewport()->underMouse()
                                  ? indexAt(viewport()->mapFromGlobal(QCursor::pos()))
                                  : QModelIndex();
    const QItemSelectionModel *selections = selectionModel();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = state & QStyle::State_Enabled;
    const int maxWidth = std::max(viewport()->width(), _sizes.widest());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        option.rect = visualRect(index);
        option.rect.setWidth(std::min(maxWidth, option.rect.width()));
        option.state = state;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            QPalette::ColorGroup group = QPalette::Normal;
            if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
                group = QPalette::Disabled;
            }
            option.palette.setCurrentColorGroup(group);
        }
        if (focus && current == index) {
            option.state |= QStyle::State_HasFocus;
            if (this->state() == EditingState)
                option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover);
        if (alternatingRowColors()) {
            option.features.setFlag(QStyleOptionViewItem::Alternate, row & 1);
            const QStyle::State rowState = option.state;
            option.state &= ~QStyle::State_Selected;
            painter.drawPrimitive(QStyle::PE_PanelItemViewRow, option);
            option.state = rowState;
        }
        _delegate->paint(&painter, option, index);
    }
}

QModelIndex LongListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const int rows = model()->rowCount(rootIndex());
    const auto at = [this](int row) { return model()->index(row, modelColumn(), rootIndex()); };
    const auto available = [this](int row) { return isEnabled(row) && !isRowHidden(row); };
    const auto forward = [&](int row) {
        while (row < rows && !available(row))
            ++row;
        return row < rows ? row : -1;
    };
    const auto backward = [&](int row) {
        while (row >= 0 && !available(row))
            --row;
        return row;
    };
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        const int row = forward(0);
        return row < 0 ? QModelIndex() : at(row);
    }
    layOutRows();
    const int page = viewport()->height();
    const int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious: {
        const int up = backward(row - 1);
        return up < 0 ? current : at(up);
    }
    case MoveDown:
    case MoveNext: {
        const int down = forward(row + 1);
        return down < 0 ? current : at(down);
    }
    case MoveHome:
        return at(0);
    case MoveEnd:
        return at(rows - 1);
    case MovePageUp: {
        if (_sizes.height(row) >= page)
            return moveCursor(MoveUp, modifiers);
        // The first row that shows with the current one at the bottom of the view.
        const int bottom = _sizes.top(row) + _sizes.height(row);
        int up = std::max(0, _sizes.rowAt(std::max(0, bottom - page)));
        if (_sizes.top(up) < bottom - page)
            ++up;
        up = backward(std::min(up, row - 1));
        return up < 0 ? current : at(up);
    }
    case MovePageDown: {
        if (_sizes.height(row) >= page)
            return moveCursor(MoveDown, modifiers);
        // The last row that shows with the current one at the top of the view.
        const int top = _sizes.top(row);
        const int end = std::min(top + page, _sizes.total()) - 1;
        int down = _sizes.rowAt(end);
        if (_sizes.top(down) + _sizes.height(down) > top + page)
            --down;
        down = forward(std::max(down, row + 1));
        return down < 0 ? current : at(down);
    }
    default:
        return current;
    }
}

void LongListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    const QRect area = rect.translated(horizontalOffset(), verticalOffset());
    int first = -1;
    int last = -1;
    if (rect.width() == 1 && rect.height() == 1) {
        first = last = rowAt(area.topLeft()); // a click: the row under it
    } else if (state() == DragSelectingState) {
        if (!rowsIn(area, &first, &last))
            first = last = -1;
    } else { // keys and clicks: from the row at one corner to the row at the other
        first = rowAt(area.topLeft());
        last = rowAt(area.bottomRight());
        if (first > last)
            std::swap(first, last);
    }
    QItemSelection selection;
    if (first >= 0 && last >= 0)
        selection.select(model()->index(first, modelColumn(), rootIndex()),
                         model()->index(last, modelColumn(), rootIndex()));
    selectionModel()->select(selection, command);
}

void LongListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
    QAbstractItemView::currentChanged(current, previous);
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive() && current.isValid()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void LongListView::selectionChanged(const QItemSelection &selected,
                                    const QItemSelection &deselected)
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        const QModelIndex added = selected.indexes().value(0);
        if (added.isValid()) {
            QAccessibleEvent event(this, QAccessible::SelectionAdd);
            event.setChild(added.row());
            QAccessible::updateAccessibility(&event);
        }
        const QModelIndex removed = deselected.indexes().value(0);
        if (removed.isValid()) {
            QAccessibleEvent event(this, QAccessible::SelectionRemove);
            event.setChild(removed.row());
            QAccessible::updateAccessibility(&event);
        }
    }
#endif
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QListView's
    QAbstractItemView::selectionChanged(selected, deselected);
}
