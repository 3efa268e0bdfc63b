#pragma once

#include <QRect>
#include <QSize>

class QPainter;
class QStyleOptionViewItem;
class RowLines;

// Draws a row of many lines, or one long line, in the part that shows alone: the same pixels
// there as the style's drawing of the whole row, at a cost of the lines that show.
namespace TallRowPainter {

// What of the painter's device can show, in the painter's coordinates.
QRect visibleRect(const QPainter *painter);

// The row of opt (its options ready), of the given size, in the part that shows.
void paintShown(QPainter *painter, const QStyleOptionViewItem &opt, const RowLines &lines,
                const QSize &size);

} // namespace TallRowPainter
