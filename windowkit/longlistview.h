#pragma once

#include "rowsizes.h"

#include <QListWidget>

#include <functional>

class LongListDelegate;

// A list widget that may grow long: a log (each new line inserted on top) or a user list of
// thousands. It lays its rows out as QListView lays out a list of rows of their own sizes, top to
// bottom (the pixels the same), but keeps each row's size and place (RowSizes) in step with the
// model, so that a change costs the rows it changes and the rows that show, however long the
// list: QListView lays every row out again at each change. Rows hidden, wrapping, a grid,
// spacing and the icon mode are not for it.
//
// A reader who scrolled down keeps his rows: rows that come or go above those he sees move the
// position by their own height, so that what he sees stays; at the top, the newest row shows.
//
// It adds nothing to the meta-object of a QListWidget, which it stays to its form and its tests.
// Its handlers of the model's changes call QAbstractItemView's own, past QListView's, which lay
// every row out anew.
class LongListView : public QListWidget
{
public:
    explicit LongListView(QWidget *parent = nullptr);

    // The size kept of index's row: invalid while it has none, a negative width while its width
    // waits.
    QSize keptSize(const QModelIndex &index) const;
    // Lets rows get their height as they are laid out and their width later (measureWaiting);
    // whenFound is called as rows come to wait.
    void setWidthsMayWait(std::function<void()> whenFound);
    // Measures the rows in view whose width waits, and then others for budgetNs at most.
    void measureWaiting(qint64 budgetNs);
    bool anyWaiting() const { return _sizes.anyWaiting(); }

    // QListWidget's own calls QListView::scrollTo(), which knows nothing of these rows' places:
    // through a QListWidget, call scrollTo().
    void scrollToItem(const QListWidgetItem *item, ScrollHint hint = EnsureVisible)
    {
        scrollTo(indexFromItem(item), hint);
    }

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    // Lays out the rows that changed and sets the scroll bars.
    void doItemsLayout() override;
    void reset() override;

protected:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    // What an accessibility client is told of the current and selected rows.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;

private:
    // Where the reader's view stands while changes wait to be laid out: its top row, and how far
    // into it the view begins (in pixels, scrolling by pixel).
    struct Place
    {
        int row = -1; // -1: the view follows the scroll bar
        int into = 0;
    };

    QStyleOptionViewItem itemOption() const;
    // Lays out the rows that changed: their sizes and places.
    void layOutRows() const;
    QSize contentsExtent() const;
    bool perItem() const { return verticalScrollMode() == ScrollPerItem; }
    // The top of row, or the bottom of the last one for the row after it.
    int topOf(int row) const;
    // The rows that area of the contents meets, first and last; false if none.
    bool rowsIn(const QRect &area, int *first, int *last) const;
    // The enabled row at a point of the contents, -1 if none.
    int rowAt(const QPoint &point) const;
    void holdPlace();
    void takePlace();
    int perItemPageSteps() const;
    int verticalScrollValue(const QModelIndex &index, const QRect &rect, ScrollHint hint) const;
    bool isEnabled(int row) const;

    mutable RowSizes _sizes; // laid out as the view's queries ask, as QListView lays out
    LongListDelegate *_delegate;
    std::function<void()> _widthsWait; // empty: widths never wait
    Place _place;
    bool _placing = false;      // the scroll bars follow a layout, not the reader
    bool _keepingPlace = false; // nor do the rows that show
    bool _shownChanged = false; // since the last layout, the rows in view may show otherwise
};
