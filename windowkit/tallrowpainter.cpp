#include "tallrowpainter.h"

#include "rowlines.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QWidget>

namespace TallRowPainter {

QRect visibleRect(const QPainter *painter)
{
    const QPaintDevice *device = painter->device();
    QRect rect = painter->worldTransform().inverted().mapRect(
        QRect(0, 0, device->width(), device->height()));
    if (painter->hasClipping())
        rect &= painter->clipBoundingRect().toAlignedRect();
    return rect;
}

void paintShown(QPainter *painter, const QStyleOptionViewItem &opt, const RowLines &lines,
                const QSize &size)
{
    const QRect shown = opt.rect.intersected(visibleRect(painter));
    if (shown.isEmpty())
        return;
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // Where the style puts the text, and with it the selection and the focus frame.
    const QRect textArea = opt.showDecorationSelected
                               ? opt.rect
                               : QStyle::alignedRect(opt.direction, opt.displayAlignment,
                                                     size.boundedTo(opt.rect.size()), opt.rect);

    // In the style's order: background, selection, text, focus frame.
    QStyleOptionViewItem panel = opt;
    panel.state &= ~QStyle::State_Selected;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, opt.widget);
    if (opt.state & QStyle::State_Selected) {
        panel = opt;
        panel.rect = textArea;
        panel.showDecorationSelected = true;
        panel.backgroundBrush = Qt::NoBrush;
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, opt.widget);
    }

    // The lines that show and those whose glyphs may reach into what shows, on a stretch of
    // the row of their own height, where the style's layout of the whole row puts them; the
    // stretch draws no background of its own.
    const int height = lines.lineHeight();
    const int first = qMax(0, (shown.top() - opt.rect.top()) / height - lines.reach());
    const int last =
        qMin(lines.count() - 1, (shown.bottom() - opt.rect.top()) / height + lines.reach());
    QStyleOptionViewItem stretch = opt;
    stretch.rect = QRect(opt.rect.left(), opt.rect.top() + first * height, opt.rect.width(),
                         (last - first + 1) * height);
    stretch.text = lines.lines(first, last);
    // One long line, seen from its start (the log not scrolled to the right): its start.
    if (first == last && shown.left() <= opt.rect.left())
        stretch.text = lines.start(stretch.text, shown.right() - opt.rect.left() + 1);
    stretch.state &= ~QStyle::State_HasFocus;
    stretch.backgroundBrush = Qt::NoBrush;
    stretch.palette.setBrush(QPalette::Highlight, Qt::transparent);
    style->drawControl(QStyle::CE_ItemViewItem, &stretch, painter, opt.widget);

    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = textArea;
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup group =
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor = opt.palette.color(
            group, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, opt.widget);
    }
}

} // namespace TallRowPainter
