#pragma once

#include <QSize>

#include <functional>
#include <vector>

// The sizes of a long list's rows, kept in step with its model, and the rows' places, so that a
// change costs the rows it changes, however long the list. Each row is measured once, its text
// never changing (a log line once written, a user's name). The sizes stand from the last row to
// the first, and with them the sums of the heights below each row: a row on top of a log goes
// at the end of both, and what stands below a change keeps its sums. A row's height may be known
// before its width, which is measured later (measureWaiting): until then it counts as no wider
// than the view.
class RowSizes
{
public:
    // A row's size, as the list's delegate measures it; a negative width where it waits.
    using Measure = std::function<QSize(int row)>;

    int count() const { return int(_sizes.size()); }

    // The model's changes, as they come.
    void inserted(int first, int count);
    void removed(int first, int last);
    // Rows whose size may have changed, or all of them, in a list of count rows.
    void forget(int first, int last);
    void forgetAll(int count);

    // Whether every row has its size and its place.
    bool laidOut() const { return _heightsBelow.size() == _sizes.size() + 1 && !_widestStale; }
    // Measures the rows that have no size yet and places the rows from the lowest change up;
    // whether any had changed.
    bool layOut(const Measure &measure);

    // Of a list laid out, in pixels from its top.
    int top(int row) const { return total() - _heightsBelow.at(index(row) + 1); }
    int height(int row) const { return _sizes.at(index(row)).height(); }
    int width(int row) const { return _sizes.at(index(row)).width(); }
    int total() const { return _heightsBelow.back(); }
    int widest() const { return _widest; }
    // The row at y, -1 above or below the rows.
    int rowAt(int y) const;

    // A row's size, invalid while it is not measured.
    QSize size(int row) const { return _sizes.at(index(row)); }
    bool waitsForWidth(int row) const { return waitsForWidth(_sizes.at(index(row))); }
    bool anyWaiting() const { return _waiting > 0; }
    // Measures the rows from first to last whose width waits, then others, from where the last
    // call stopped towards the first row and round again, for budgetNs at most; whether a row
    // was found wider than all before.
    bool measureWaiting(int first, int last, qint64 budgetNs, const Measure &measure);

private:
    static bool waitsForWidth(const QSize &size) { return size.width() < 0 && size.height() >= 0; }
    size_t index(int row) const { return _sizes.size() - 1 - size_t(row); }
    // The sums below index are to be found again.
    void changedFrom(size_t index);
    void keepWidth(QSize &place, int width);

    std::vector<QSize> _sizes;            // the last row first
    std::vector<int> _heightsBelow = {0}; // [i]: of the rows before index i; valid up to its end
    int _widest = 0;
    bool _widestStale = false; // the widest row has gone or changed
    int _waiting = 0;          // rows whose width waits
    size_t _nextWaiting = 0;   // where measureWaiting() goes on
};
