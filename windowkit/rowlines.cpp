/*
 * Decides whether a tall or long row can be handled line by line, and then measures and cuts out
 * its lines. The RowLines constructor puts every character to FontFacts, which must already be
 * reset for the same font, and settles there whether the row is plain. The other methods only read
 * the text, which is held by reference and so must outlive the RowLines.
 */
#include "rowlines.h"

#include <QHash>
#include <QtEndian>

#include <cmath>

namespace {

bool isMark(char32_t ucs4)
{
    const QChar::Category category = QChar::category(ucs4);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

bool leftToRight(char32_t ucs4)
{
    // Digits, spaces and punctuation fall to the default: with no right-to-left character or
    // embedding control beside them, nothing reorders them.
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

} // namespace

void FontFacts::reset(const QFont &font, int styleLineHeight)
{
    _font = font;
    _raw = QRawFont::fromFont(font);
    _styleLineHeight = styleLineHeight;
    // Drops the answers learnt for the previous font. _raw is set before this, since ask() reads
    // it.
    _known.assign(0x10000, unknown); // the BMP
    for (size_t c = 0; c < _ascii.size(); ++c)
        _ascii[c] = ask(char32_t(c));
}

int FontFacts::reach(int lineHeight) const
{
    const QByteArray head = _raw.fontTable("head");
    if (head.size() < 54 || lineHeight <= 0)
        return -1;
    const auto *table = reinterpret_cast<const uchar *>(head.constData());
    const int unitsPerEm = qFromBigEndian<quint16>(table + 18);
    if (unitsPerEm == 0)
        return -1;
    // The table counts in font units. With 2048 units per em at 16 pixels, a yMax of 2304 is 18
    // pixels; over an ascent of 15 that is 3 above. With the extra pixel, 4 / 19 rounds up to a
    // reach of 1 line.
    const qreal scale = _raw.pixelSize() / unitsPerEm;
    const qreal above = qFromBigEndian<qint16>(table + 42) * scale - _raw.ascent();
    const qreal below = -qFromBigEndian<qint16>(table + 38) * scale - _raw.descent();
    return int(std::ceil((qMax(qMax(above, below), qreal(0)) + 1) / lineHeight));
}

bool FontFacts::ask(char32_t ucs4) const
{
    const QChar::Category category = QChar::category(ucs4);
    return category != QChar::Other_Control && category != QChar::Other_Format &&
           category != QChar::Other_Surrogate && category != QChar::Separator_Paragraph &&
           _raw.supportsCharacter(ucs4);
}

RowLines::RowLines(const QString &text, const QFont &font, FontFacts &facts)
    : _text(text), _metrics(font)
{
    _count = int(text.count(QChar::LineSeparator)) + 1;
    if (_count <= fewLines && text.size() <= shortText)
        return;
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) == QChar::LineSeparator) {
            ++i;
            continue;
        }
        const char32_t ucs4 = nextCodePoint(text, i);
        // One such character gives the whole row back to the style, _plain still being false.
        if (!facts.draws(ucs4) || !leftToRight(ucs4) || isMark(ucs4))
            return;
    }
    _reach = facts.reach(lineHeight());
    _plain = _reach >= 0;
}

int RowLines::lineHeight() const
{
    return int(std::ceil(_metrics.height()));
}

qreal RowLines::widestLine() const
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

QString RowLines::start(const QString &line, int width) const
{
    // The margin of four line heights keeps the cut, which may change the shaping of the last
    // glyphs, out of sight.
    const qreal enough = width + 4 * _metrics.height();
    for (qsizetype length = 256; length < line.size(); length *= 2) {
        QString part = line.left(length);
        if (_metrics.horizontalAdvance(part) > enough)
            return part;
    }
    return line;
}

QString RowLines::lines(int first, int last) const
{
    int from = 0;
    for (int line = 0; line < first; ++line)
        from = int(_text.indexOf(QChar::LineSeparator, from)) + 1;
    // One before the line's start, so that the first search begins at from. For three lines a, b,
    // c, lines(1, 1) has from 2, finds the separator at 3 and returns b.
    int end = from - 1;
    for (int line = first; line <= last && end < _text.size(); ++line) {
        end = int(_text.indexOf(QChar::LineSeparator, end + 1));
        if (end < 0)
            end = int(_text.size());
    }
    return _text.mid(from, end - from);
}
