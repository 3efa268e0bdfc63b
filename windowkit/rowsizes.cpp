/*
 * Keeps the sizes and summed heights of a list's rows in reverse order, so that index 0 is the
 * last row. Changes cut the sums back to the lowest index they touch, and layOut() measures and
 * adds up from there. Places may be asked for only once layOut() has run after a change.
 */
#include "rowsizes.h"

#include <QElapsedTimer>

#include <algorithm>

void RowSizes::changedFrom(size_t index)
{
    // The sum at index itself covers only the rows below it, so it stays; the first entry, 0, is
    // never cut.
    if (_heightsBelow.size() > index + 1)
        _heightsBelow.resize(index + 1);
}

void RowSizes::inserted(int first, int count)
{
    const size_t at = _sizes.size() - size_t(first);
    _sizes.insert(_sizes.begin() + qsizetype(at), size_t(count), QSize());
    changedFrom(at);
}

void RowSizes::removed(int first, int last)
{
    // The order is reversed: of 5 rows, removing 1 to 2 erases indexes 2 and 3.
    const auto from = _sizes.begin() + qsizetype(index(last));
    const auto to = _sizes.begin() + qsizetype(index(first)) + 1;
    for (auto size = from; size != to; ++size) {
        if (waitsForWidth(*size))
            --_waiting;
        _widestStale |= size->width() >= _widest && _widest > 0;
    }
    // Taken before the erase, since index() counts from the present size.
    const size_t at = index(last);
    _sizes.erase(from, to);
    changedFrom(at);
}

void RowSizes::forget(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        QSize &size = _sizes.at(index(row));
        if (waitsForWidth(size))
            --_waiting;
        _widestStale |= size.width() >= _widest && _widest > 0;
        size = QSize();
    }
    changedFrom(index(last));
}

void RowSizes::forgetAll(int count)
{
    _sizes.assign(size_t(count), QSize());
    _heightsBelow.assign(1, 0);
    _widest = 0;
    _widestStale = false;
    _waiting = 0;
}

bool RowSizes::layOut(const Measure &measure)
{
    if (laidOut())
        return false;
    const int rows = count();
    for (size_t i = _heightsBelow.size() - 1; i < _sizes.size(); ++i) {
        QSize &size = _sizes[i];
        // A default QSize has both sides negative and is measured; a row waiting for its width has
        // a height and is only placed again.
        if (!size.isValid() && !waitsForWidth(size)) {
            size = measure(rows - 1 - int(i));
            if (waitsForWidth(size))
                ++_waiting;
            else
                _widest = std::max(_widest, size.width());
        }
        _heightsBelow.push_back(_heightsBelow.back() + size.height());
    }
    if (_widestStale) {
        _widest = 0;
        for (const QSize &size : _sizes)
            _widest = std::max(_widest, size.width());
        _widestStale = false;
    }
    return true;
}

int RowSizes::rowAt(int y) const
{
    if (y < 0 || y >= total())
        return -1;
    // The first index whose rows up to it reach y, counted from the bottom.
    const int fromBottom = total() - y;
    // With heights 20, 30, 20 the sums are 20, 50, 70. For y = 25, 45 from the bottom, the first
    // sum to reach it is 50, at index 1: row 1.
    const auto reach = std::lower_bound(_heightsBelow.begin() + 1, _heightsBelow.end(), fromBottom);
    return count() - 1 - int(reach - (_heightsBelow.begin() + 1));
}

void RowSizes::keepWidth(QSize &place, int width)
{
    place.setWidth(width);
    --_waiting;
}

bool RowSizes::measureWaiting(int first, int last, qint64 budgetNs, const Measure &measure)
{
    const int widestBefore = _widest;
    const auto measureRow = [&](size_t i) {
        QSize &size = _sizes[i];
        // Only the width is taken: the height is already in the sums.
        keepWidth(size, measure(count() - 1 - int(i)).width());
        _widest = std::max(_widest, size.width());
    };
    for (int row = std::max(first, 0); row <= last && row < count() && _waiting > 0; ++row) {
        if (waitsForWidth(row))
            measureRow(index(row));
    }
    QElapsedTimer clock;
    clock.start();
    // Rows may have gone since the last call.
    _nextWaiting = std::min(_nextWaiting, _sizes.size());
    for (size_t looked = 0;
         _waiting > 0 && looked < _sizes.size() && clock.nsecsElapsed() < budgetNs; ++looked) {
        _nextWaiting = (_nextWaiting == 0 ? _sizes.size() : _nextWaiting) - 1;
        if (!waitsForWidth(_sizes[_nextWaiting]))
            continue;
        measureRow(_nextWaiting);
        // Counts afresh, so that the search gives up only after a full round without a waiting
        // row.
        looked = 0;
    }
    return _widest > widestBefore;
}
