#include "longlist.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QListWidget>
#include <QPainter>
#include <QRawFont>
#include <QStyledItemDelegate>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The lines of a row's text as the style lays them out, and whether that layout can be done
// here line by line, for a row of many lines or of a long text: when every character is one of
// the row's font, every line is exactly as high as the font, when none is written right to
// left, a line's start is at its left, and when none is a combining mark, no glyph reaches
// further out of its line than the font's bounding box. Otherwise another font's glyph may make
// its line taller, the bidirectional order may bring any part of the text to the left, or marks
// stacked on a letter may reach any line, and only the style's own layout of the whole text
// knows. The row's font is the one font that Qt tries first, not the fallbacks it merges in,
// which QFontMetricsF::inFontUcs4 counts in too: Droid Sans Fallback, say, draws CJK taller
// than DejaVu Sans draws a line.
class RowLines
{
public:
    // Shorter rows of up to this many lines are left to the style whole: they are cheap anyway.
    static constexpr int fewLines = 64;
    static constexpr int shortText = 2000;

    RowLines(const QString &text, const QFont &font) : _text(text), _metrics(font)
    {
        _count = int(text.count(QChar::LineSeparator)) + 1;
        if (_count <= fewLines && text.size() <= shortText)
            return;
        const QRawFont own = QRawFont::fromFont(font);
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QChar::LineSeparator)
                continue;
            char32_t ucs4 = c.unicode();
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ucs4 = QChar::surrogateToUcs4(c, text.at(++i));
            if (!own.supportsCharacter(ucs4) || !leftToRight(ucs4) || isMark(ucs4))
                return;
        }
        _reach = reachOf(own, lineHeight());
        _plain = _reach >= 0;
    }

    // A row the style lays out whole at little cost, its text as the model has it or as the
    // style gets it, its line breaks made line separators.
    static bool isShort(const QString &text)
    {
        return text.size() <= shortText &&
               text.count(QLatin1Char('\n')) + text.count(QChar::LineSeparator) < fewLines;
    }

    // Whether the row is drawn here, line by line, or left to the style.
    bool drawnByLine() const { return _plain; }
    // Whether it is measured here: a long line is measured whole by the style, once, since
    // its width summed here could come out a pixel or so off the style's.
    bool measuredByLine() const { return _plain && _count > fewLines; }
    int count() const { return _count; }
    // The height the style gives every line: the font's, rounded up.
    int lineHeight() const { return int(std::ceil(_metrics.height())); }
    // How many lines above and below its own a line's glyphs may draw into.
    int reach() const { return _reach; }

    // The widest line, as the style measures it: without the white space that ends it.
    qreal widestLine() const
    {
        QHash<QStringView, qreal> widths; // the lines of a tall row repeat, as a rule
        qreal widest = 0;
        for (int from = 0; from <= _text.size();) {
            int end = int(_text.indexOf(QChar::LineSeparator, from));
            if (end < 0)
                end = int(_text.size());
            QStringView line = QStringView(_text).mid(from, end - from);
            while (!line.isEmpty() && line.last().isSpace())
                line.chop(1);
            auto known = widths.constFind(line);
            if (known == widths.constEnd())
                known = widths.insert(line, _metrics.horizontalAdvance(line.toString()));
            widest = qMax(widest, *known);
            from = end + 1;
        }
        return widest;
    }

    // As much of a long line as shows in width from its start: a start that is certainly wider
    // than that, so that the glyphs that show are shaped as in the whole line.
    QString start(const QString &line, int width) const
    {
        const qreal enough = width + 4 * _metrics.height();
        for (qsizetype length = 256; length < line.size(); length *= 2) {
            QString part = line.left(length);
            if (_metrics.horizontalAdvance(part) > enough)
                return part;
        }
        return line;
    }

    // Lines first to last (counted from 0), still joined by their separators.
    QString lines(int first, int last) const
    {
        int from = 0;
        for (int line = 0; line < first; ++line)
            from = int(_text.indexOf(QChar::LineSeparator, from)) + 1;
        int end = from - 1;
        for (int line = first; line <= last && end < _text.size(); ++line) {
            end = int(_text.indexOf(QChar::LineSeparator, end + 1));
            if (end < 0)
                end = int(_text.size());
        }
        return _text.mid(from, end - from);
    }

private:
    // The lines beyond its own that a glyph of font may reach, by the bounding box of all its
    // glyphs in its 'head' table, and a pixel for the rendering; -1 for a font without one.
    static int reachOf(const QRawFont &font, int lineHeight)
    {
        const QByteArray head = font.fontTable("head");
        if (head.size() < 54)
            return -1;
        const auto *table = reinterpret_cast<const uchar *>(head.constData());
        const int unitsPerEm = qFromBigEndian<quint16>(table + 18);
        if (unitsPerEm == 0)
            return -1;
        const qreal scale = font.pixelSize() / unitsPerEm;
        const qreal above = qFromBigEndian<qint16>(table + 42) * scale - font.ascent();
        const qreal below = -qFromBigEndian<qint16>(table + 38) * scale - font.descent();
        return int(std::ceil((qMax(qMax(above, below), qreal(0)) + 1) / lineHeight));
    }

    static bool isMark(char32_t ucs4)
    {
        const QChar::Category category = QChar::category(ucs4);
        return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
               category == QChar::Mark_Enclosing;
    }

    static bool leftToRight(char32_t ucs4)
    {
        switch (QChar::direction(ucs4)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            return true;
        }
    }

    const QString &_text;
    QFontMetricsF _metrics;
    int _count = 1;
    int _reach = -1;
    bool _plain = false;
};

// What the rows of one font have in common: the height the style gives each of their lines,
// and the characters the font draws itself, not with another font's glyph (which may make its
// line taller), remembered as they are asked for: asking the font costs more than the rest.
class FontFacts
{
public:
    bool isFor(const QFont &font) const
    {
        return _raw.isValid() && (font.isCopyOf(_font) || font == _font);
    }

    // lineHeight: the height of every line in the style, or 0 where it differs from line to line.
    void reset(const QFont &font, int lineHeight)
    {
        _font = font;
        _raw = QRawFont::fromFont(font);
        _lineHeight = lineHeight;
        _known.assign(0x10000, unknown); // the BMP
        for (size_t c = 0; c < _ascii.size(); ++c)
            _ascii[c] = ask(char32_t(c));
    }

    void forget() { _raw = QRawFont(); }

    int lineHeight() const { return _lineHeight; }

    bool drawsAscii(char16_t c) const { return _ascii[c]; }

    // Whether ucs4 is a character of the font's own, neither a control nor a format character.
    bool draws(char32_t ucs4)
    {
        if (ucs4 >= _known.size())
            return ask(ucs4);
        quint8 &known = _known[ucs4];
        if (known == unknown)
            known = ask(ucs4) ? drawn : notDrawn;
        return known == drawn;
    }

private:
    enum : quint8
    {
        unknown,
        drawn,
        notDrawn
    };

    bool ask(char32_t ucs4) const
    {
        const QChar::Category category = QChar::category(ucs4);
        return category != QChar::Other_Control && category != QChar::Other_Format &&
               category != QChar::Other_Surrogate && category != QChar::Separator_Paragraph &&
               _raw.supportsCharacter(ucs4);
    }

    QFont _font;
    QRawFont _raw;
    int _lineHeight = 0;
    std::vector<quint8> _known;
    std::array<bool, 0x80> _ascii{}; // most of what the rows hold, asked for at once
};

} // namespace

// Draws and measures the rows of a long list as the stock delegate does, but a tall row (a
// message of thousands of lines) only in the lines that show, and measured line by line rather
// than laid out whole. Remembers the size of each row, whose text never changes (a log line once
// written, a user's name), so that a layout of the whole list measures only its new rows; the
// sizes stand in one array in the order of the rows, so that a layout of the whole list reads
// them at no cost beside Qt's own, some 20 ns a row (in a hash of the rows, 80 ns).
//
// Measuring a row's width shapes its text, some microseconds a line, more than the rest of a
// line's cost; under a flood of lines that is most of the window's. So only a few rows are
// measured in each frame as they are laid out; beyond them, a row whose height follows from its
// lines (every character in the row's own font) counts as no wider than the view until it is
// drawn or measured later (measureDeferred): until then it takes no part in the width of the
// list, and nothing else of it shows.
class LongListDelegate : public QStyledItemDelegate
{
public:
    // Rows measured as they are laid out, each frame, and for how long at most.
    static constexpr int measuredPerFrame = 8;
    static constexpr qint64 measuringPerFrameNs = 2'000'000;

    // wantsFrame: asks for a frame, in which measureDeferred() runs.
    LongListDelegate(QListWidget *list, std::function<void()> wantsFrame)
        : QStyledItemDelegate(list), _list(list), _wantsFrame(std::move(wantsFrame)),
          _sizes(size_t(list->count()))
    {
        // The sizes stand from the last row to the first: a row on top of a log goes at the end.
        QAbstractItemModel *model = list->model();
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) {
                    _sizes.insert(_sizes.end() - first, size_t(last) - size_t(first) + 1, QSize());
                });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) {
                    const auto from = _sizes.end() - (last + 1);
                    const auto to = _sizes.end() - first;
                    _deferred -= int(std::count_if(from, to, waitsForWidth));
                    _sizes.erase(from, to);
                });
        // Rows in another order (none of the lists is sorted anew) are measured anew.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { forget(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { forget(); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { forget(); });
        list->installEventFilter(this);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize &size = sizeOf(index.row());
        if (size.height() >= 0)
            return {std::max(0, size.width()), size.height()};
        if (!shareLeft()) {
            const int height = plainHeight(option, index);
            if (height > 0) {
                size = {-1, height};
                defer(option);
                return {0, height};
            }
        }
        QElapsedTimer clock;
        clock.start();
        const QSize measured = measure(option, index);
        _spentNs += clock.nsecsElapsed();
        ++_measured;
        keep(size, measured);
        return measured;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QSize &size = sizeOf(index.row());
        if (waitsForWidth(size)) {
            if (paintedFromStart(painter, option, index))
                return;
            --_deferred;
            if (keep(size, measure(option, index))) {
                _layoutDue = true;
                _wantsFrame();
            }
            // The view gave the row the view's width; a wider one the style draws in its own.
            if (size.width() > option.rect.width()) {
                QStyleOptionViewItem wide = option;
                wide.rect.setWidth(size.width());
                paintRow(painter, wide, index);
                return;
            }
        }
        paintRow(painter, option, index);
    }

    // Measures rows whose width waits, for budgetNs at most; whether the list must be laid out
    // again, a row being wider than all before.
    bool measureDeferred(qint64 budgetNs)
    {
        bool wider = std::exchange(_layoutDue, false);
        QElapsedTimer clock;
        clock.start();
        // From where the last call stopped, towards the first row, and round again.
        _nextDeferred = std::min(_nextDeferred, qsizetype(_sizes.size()));
        for (qsizetype looked = 0;
             _deferred > 0 && looked < qsizetype(_sizes.size()) && clock.nsecsElapsed() < budgetNs;
             ++looked) {
            _nextDeferred = (_nextDeferred == 0 ? qsizetype(_sizes.size()) : _nextDeferred) - 1;
            QSize &size = _sizes.at(size_t(_nextDeferred));
            if (!waitsForWidth(size))
                continue;
            // As initStyleOption() readies a row of text alone, which these rows are.
            const int row = int(qsizetype(_sizes.size()) - 1 - _nextDeferred);
            QStyleOptionViewItem opt = _deferredOption;
            opt.features |= QStyleOptionViewItem::HasDisplay;
            opt.text = displayText(_list->item(row)->data(Qt::DisplayRole), opt.locale);
            wider |= keep(size, measure(opt));
            --_deferred;
            looked = 0;
        }
        return wider;
    }

    bool hasDeferred() const { return _deferred > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent()) // an editor: the base class looks after it
            return QStyledItemDelegate::eventFilter(watched, event);
        // A new font or style measures every line anew.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            forget();
            _fontFacts.forget();
        }
        return false;
    }

private:
    // A size of a row whose height is known, and not its width yet.
    static bool waitsForWidth(const QSize &size) { return size.width() < 0 && size.height() >= 0; }

    QSize &sizeOf(int row) const { return _sizes.at(_sizes.size() - 1 - size_t(row)); }

    void forget()
    {
        _sizes.assign(size_t(_list->count()), QSize());
        _deferred = 0;
        _widest = 0;
    }

    // Keeps the size of a row in its place; whether it is wider than every row before.
    bool keep(QSize &place, const QSize &size) const
    {
        place = size;
        if (size.width() <= _widest)
            return false;
        _widest = size.width();
        return true;
    }

    void defer(const QStyleOptionViewItem &option) const
    {
        if (_deferred++ == 0) {
            _deferredOption = option;
            _wantsFrame();
        }
    }

    // Whether this frame's measuring share is not spent yet.
    bool shareLeft() const
    {
        if (!_frame.isValid() || _frame.elapsed() >= FramePacer::frame.count()) {
            _frame.start();
            _measured = 0;
            _spentNs = 0;
        }
        return _measured < measuredPerFrame && _spentNs < measuringPerFrameNs;
    }

    // The height of a row of text alone, of lines that the row's font draws alone, each as high
    // as the style makes a line of it; 0 for any other row, which only the style can measure.
    int plainHeight(const QStyleOptionViewItem &option, const QModelIndex &index) const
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
        if (!_fontFacts.isFor(option.font))
            _fontFacts.reset(option.font, styleLineHeight(option));
        if (_fontFacts.lineHeight() == 0)
            return 0;
        int lines = 1;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.unicode() < 0x80) {
                if (c == QLatin1Char('\n'))
                    ++lines;
                else if (!_fontFacts.drawsAscii(c.unicode()))
                    return 0;
                continue;
            }
            if (c == QChar::LineSeparator) {
                ++lines;
                continue;
            }
            char32_t ucs4 = c.unicode();
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ucs4 = QChar::surrogateToUcs4(c, text.at(++i));
            if (!_fontFacts.draws(ucs4))
                return 0;
        }
        return lines * _fontFacts.lineHeight();
    }

    // The height the style gives a line of option's font, if it gives two lines twice as much;
    // else 0.
    int styleLineHeight(const QStyleOptionViewItem &option) const
    {
        QStyleOptionViewItem opt = option;
        opt.features |= QStyleOptionViewItem::HasDisplay;
        opt.text = QStringLiteral("x");
        const int one = measure(opt).height();
        opt.text = QStringLiteral("x") + QChar(QChar::LineSeparator) + QStringLiteral("x");
        return measure(opt).height() == 2 * one ? one : 0;
    }

    QSize measure(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        const QVariant hint = index.data(Qt::SizeHintRole);
        if (hint.isValid())
            return hint.toSize();
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        return measure(opt);
    }

    // The size of a row whose options are ready, as QStyledItemDelegate::sizeHint() gives it.
    static QSize measure(const QStyleOptionViewItem &opt)
    {
        if (!RowLines::isShort(opt.text)) {
            const RowLines lines(opt.text, opt.font);
            if (lines.measuredByLine())
                return {int(std::ceil(lines.widestLine())) + 2 * textMargin(opt),
                        lines.count() * lines.lineHeight()};
        }
        const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
    }

    // Paints a long line whose width waits, if what shows of it is its start: as wide as
    // that start and more, the row shows as the style's row of the line's own width would
    // (the line is wider than what shows), and measuring the line whole, some milliseconds,
    // can wait. Whether it did.
    bool paintedFromStart(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const
    {
        if (RowLines::isShort(index.data(Qt::DisplayRole).toString()))
            return false;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const RowLines lines(opt.text, opt.font);
        const QRect shown = opt.rect.intersected(visibleRect(painter));
        if (!lines.drawnByLine() || lines.count() > 1 || shown.left() > opt.rect.left())
            return false;
        const int needed = shown.right() - opt.rect.left() + 1;
        if (lines.start(opt.text, needed).size() == opt.text.size())
            return false;
        opt.rect.setWidth(needed + 4 * lines.lineHeight());
        paintShown(painter, opt, lines, opt.rect.size());
        return true;
    }

    void paintRow(QPainter *painter, const QStyleOptionViewItem &option,
                  const QModelIndex &index) const
    {
        if (!RowLines::isShort(index.data(Qt::DisplayRole).toString())) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            const RowLines lines(opt.text, opt.font);
            if (lines.drawnByLine()) {
                paintShown(painter, opt, lines, sizeHint(option, index));
                return;
            }
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

    // The row of opt, of the given size, in the part that shows: the same pixels there as the
    // style's drawing of the whole row.
    static void paintShown(QPainter *painter, const QStyleOptionViewItem &opt,
                           const RowLines &lines, const QSize &size)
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

    // The blank the style leaves on either side of an item's text.
    static int textMargin(const QStyleOptionViewItem &opt)
    {
        const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
    }

    // What of the painter's device can show, in the painter's coordinates.
    static QRect visibleRect(const QPainter *painter)
    {
        const QPaintDevice *device = painter->device();
        QRect rect = painter->worldTransform().inverted().mapRect(
            QRect(0, 0, device->width(), device->height()));
        if (painter->hasClipping())
            rect &= painter->clipBoundingRect().toAlignedRect();
        return rect;
    }

    QListWidget *_list;
    std::function<void()> _wantsFrame;
    mutable std::vector<QSize> _sizes; // of the rows, the last first; invalid: not measured yet
    mutable int _deferred = 0;         // rows whose width waits
    mutable QStyleOptionViewItem _deferredOption; // the options they were laid out with
    qsizetype _nextDeferred = 0;                  // where measureDeferred() goes on
    mutable int _widest = 0;
    mutable bool _layoutDue = false; // a row drawn was found wider than all before
    mutable FontFacts _fontFacts;
    mutable QElapsedTimer _frame; // rows measured in this frame, since it began, and how long
    mutable int _measured = 0;
    mutable qint64 _spentNs = 0;
};

LongList::LongList(QListWidget *list)
    : QObject(list), _list(list),
      _delegate(new LongListDelegate(list, [this] { _pacer.request(); })),
      _pacer([this] { frame(); }, this)
{
    list->setLayoutMode(QListView::Batched);
    // A long line (32,000 characters) is shaped whole to be measured, some 4 ms; a pass of the
    // event loop measures at most a batch of them. Short lines cost as little in batches of 25
    // as of Qt's 100.
    list->setBatchSize(rowsPerBatch);
    list->setItemDelegate(_delegate);
}

void LongList::frame()
{
    _changesWaiting = false;
    const bool applied = applyPending(QDeadlineTimer(applyMs));
    // Rows of a width yet unknown are measured in frames that bring no changes (the flood of
    // them is over), for a good part of the frame.
    const bool wider = _delegate->measureDeferred(applied ? 0 : idleMeasureNs);
    if (applied || wider) {
        // A layout of the whole list costs about 30 ns a row, and the heights of its new rows:
        // the next frame comes no sooner than ten times as long after (a third of a second at
        // 1,000,000 rows).
        QElapsedTimer clock;
        clock.start();
        layOut();
        _pacer.setInterval(std::max<std::chrono::milliseconds>(
            FramePacer::frame, std::chrono::milliseconds(10 * clock.elapsed())));
    }
    if (_delegate->hasDeferred())
        _pacer.request();
}

void LongList::layOut()
{
    // Whole and at once. In batches, Qt's way with a long list, the view would start over at
    // each change and go on in every pass of the event loop; a paint between a change and its
    // first batch would show the list empty, and the scroll bar would cover the first batch
    // alone, the position the user had scrolled to lost.
    _list->setLayoutMode(QListView::SinglePass);
    _list->doItemsLayout();
    _list->setLayoutMode(QListView::Batched);
}

void setUpLongList(QListWidget *list)
{
    new LongList(list);
}
