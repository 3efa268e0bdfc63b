#include "longlistdelegate.h"

#include "longlistview.h"
#include "tallrowpainter.h"
#include "tickpacer.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The blank the style leaves on either side of an item's text.
int textMargin(const QStyleOptionViewItem &opt)
{
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
}

} // namespace

LongListDelegate::LongListDelegate(LongListView *view) : QStyledItemDelegate(view), _view(view) {}

QSize LongListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize kept = _view->keptSize(index);
    if (kept.height() >= 0)
        return {std::max(0, kept.width()), kept.height()};
    return measure(option, index);
}

void LongListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const QSize kept = _view->keptSize(index);
    if (kept.width() >= 0 || kept.height() < 0) {
        paintRow(painter, option, index, sizeHint(option, index));
        return;
    }
    // A row whose width waits. Its start, if that is what shows of a long line: as wide as that
    // start and more, the row shows as the style's row of the line's own width would (the line
    // is wider than what shows), and measuring the line whole, some milliseconds, can wait.
    if (paintedFromStart(painter, option, index))
        return;
    QStyleOptionViewItem wide = option;
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        // Its selection and focus frame end where the style ends a row of its own width: measured
        // (the view keeps the width in a later tick).
        const QSize measured = measure(option, index);
        wide.rect.setWidth(std::max(option.rect.width(), measured.width()));
        paintRow(painter, wide, index, measured);
        return;
    }
    // Else drawn as wide as its text could be, so that the style elides none of it: the same
    // pixels as in a row of its own width, at no cost of measuring. Its lines are of its own
    // font, whose glyphs are no wider than the font's widest.
    const qsizetype characters = index.data(Qt::DisplayRole).toString().size();
    const qsizetype most =
        characters * option.fontMetrics.maxWidth() + qsizetype(2) * textMargin(option) + 1;
    wide.rect.setWidth(int(std::clamp<qsizetype>(most, option.rect.width(), QWIDGETSIZE_MAX)));
    paintRow(painter, wide, index, wide.rect.size());
}

QSize LongListDelegate::measureForLayout(const QStyleOptionViewItem &option,
                                         const QModelIndex &index, bool mayWait)
{
    if (mayWait && !shareLeft()) {
        const int height = plainHeight(option, index);
        if (height > 0)
            return {-1, height};
    }
    QElapsedTimer clock;
    clock.start();
    const QSize measured = measure(option, index);
    _spentNs += clock.nsecsElapsed();
    ++_measured;
    return measured;
}

QSize LongListDelegate::measure(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant hint = index.data(Qt::SizeHintRole);
    if (hint.isValid())
        return hint.toSize();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    return measure(opt);
}

QSize LongListDelegate::measure(const QStyleOptionViewItem &opt) const
{
    if (!RowLines::isShort(opt.text)) {
        const RowLines lines(opt.text, opt.font, factsFor(opt));
        if (lines.measuredByLine())
            return {int(std::ceil(lines.widestLine())) + 2 * textMargin(opt),
                    lines.count() * lines.lineHeight()};
    }
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
}

FontFacts &LongListDelegate::factsFor(const QStyleOptionViewItem &option) const
{
    if (!_facts.isFor(option.font))
        _facts.reset(option.font, styleLineHeight(option));
    return _facts;
}

// The height of a row of text alone, of lines that the row's font draws alone, each as high as
// the style makes a line of it; 0 for any other row, which only the style can measure.
int LongListDelegate::plainHeight(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    if (option.features & QStyleOptionViewItem::WrapText)
        return 0;
    // The roles that make a row's size more than its text's (its alignment does not).
    for (const int role :
         {Qt::SizeHintRole, Qt::FontRole, Qt::CheckStateRole, Qt::DecorationRole}) {
        if (index.data(role).isValid())
            return 0;
    }
    const QVariant display = index.data(Qt::DisplayRole);
    if (display.userType() != QMetaType::QString)
        return 0;
    const QString text = display.toString();
    FontFacts &facts = factsFor(option);
    if (facts.styleLineHeight() == 0)
        return 0;
    int lines = 1;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QChar::LineSeparator) {
            ++lines;
            ++i;
        } else if (!facts.draws(nextCodePoint(text, i))) {
            return 0;
        }
    }
    return lines * facts.styleLineHeight();
}

// The height the style gives a line of option's font, if it gives two lines twice as much; else
// 0.
int LongListDelegate::styleLineHeight(const QStyleOptionViewItem &option) const
{
    QStyleOptionViewItem opt = option;
    opt.features |= QStyleOptionViewItem::HasDisplay;
    opt.text = QStringLiteral("x");
    const int one = measure(opt).height();
    opt.text = QStringLiteral("x") + QChar(QChar::LineSeparator) + QStringLiteral("x");
    return measure(opt).height() == 2 * one ? one : 0;
}

bool LongListDelegate::paintedFromStart(QPainter *painter, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    if (RowLines::isShort(index.data(Qt::DisplayRole).toString()))
        return false;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const RowLines lines(opt.text, opt.font, factsFor(opt));
    const QRect shown = opt.rect.intersected(TallRowPainter::visibleRect(painter));
    if (!lines.drawnByLine() || lines.count() > 1 || shown.left() > opt.rect.left())
        return false;
    const int needed = shown.right() - opt.rect.left() + 1;
    if (lines.start(opt.text, needed).size() == opt.text.size())
        return false;
    opt.rect.setWidth(needed + 4 * lines.lineHeight());
    TallRowPainter::paintShown(painter, opt, lines, opt.rect.size());
    return true;
}

void LongListDelegate::paintRow(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index, const QSize &size) const
{
    if (!RowLines::isShort(index.data(Qt::DisplayRole).toString())) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const RowLines lines(opt.text, opt.font, factsFor(opt));
        if (lines.drawnByLine()) {
            TallRowPainter::paintShown(painter, opt, lines, size);
            return;
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
}

// Whether this tick's share of measuring rows whole is not spent yet.
bool LongListDelegate::shareLeft()
{
    if (!_tick.isValid() || _tick.elapsed() >= TickPacer::period.count()) {
        _tick.start();
        _measured = 0;
        _spentNs = 0;
    }
    return _measured < measuredPerTick && _spentNs < measuringPerTickNs;
}
