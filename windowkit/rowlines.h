#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include <array>
#include <vector>

// The code point that starts at text[i], a surrogate pair read whole; i moves past it.
inline char32_t nextCodePoint(QStringView text, qsizetype &i)
{
    const QChar c = text.at(i++);
    if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i++));
    return c.unicode();
}

// What the rows of one font have in common: the height the style gives each of their lines,
// how far its glyphs may reach out of their line, and the characters the font draws itself, not
// with another font's glyph (which may make its line taller), remembered as they are asked for:
// asking the font costs more than the rest. The row's font is the one font that Qt tries first,
// not the fallbacks it merges in, which QFontMetricsF::inFontUcs4 counts in too: Droid Sans
// Fallback, say, draws CJK taller than DejaVu Sans draws a line.
class FontFacts
{
public:
    bool isFor(const QFont &font) const
    {
        return _raw.isValid() && (font.isCopyOf(_font) || font == _font);
    }

    // styleLineHeight: the height of every line in the style, or 0 where it differs from line to
    // line.
    void reset(const QFont &font, int styleLineHeight);
    void forget() { _raw = QRawFont(); }

    int styleLineHeight() const { return _styleLineHeight; }
    // The lines beyond its own that a glyph of the font may reach, by the bounding box of all its
    // glyphs in its 'head' table, and a pixel for the rendering; -1 for a font without one.
    int reach(int lineHeight) const;

    // The rule of the rows drawn by their own font: ucs4 is a character of the font's own,
    // neither a control nor a format character.
    bool draws(char32_t ucs4)
    {
        if (ucs4 < _ascii.size())
            return _ascii[ucs4];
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

    bool ask(char32_t ucs4) const;

    QFont _font;
    QRawFont _raw;
    int _styleLineHeight = 0;
    std::vector<quint8> _known;
    std::array<bool, 0x80> _ascii{}; // most of what the rows hold, asked for at once
};

// The lines of a row's text as the style lays them out, and whether that layout can be done
// here line by line, for a row of many lines or of a long text: when its own font draws every
// character (FontFacts), every line is exactly as high as the font, when none is written right
// to left, a line's start is at its left, and when none is a combining mark, no glyph reaches
// further out of its line than the font's bounding box. Otherwise another font's glyph may make
// its line taller, the bidirectional order may bring any part of the text to the left, or marks
// stacked on a letter may reach any line, and only the style's own layout of the whole text
// knows.
class RowLines
{
public:
    // Shorter rows of up to this many lines are left to the style whole: they are cheap anyway.
    static constexpr int fewLines = 64;
    static constexpr int shortText = 2000;

    // facts: of font.
    RowLines(const QString &text, const QFont &font, FontFacts &facts);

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
    int lineHeight() const;
    // How many lines above and below its own a line's glyphs may draw into.
    int reach() const { return _reach; }

    // The widest line, as the style measures it: without the white space that ends it.
    qreal widestLine() const;
    // As much of a long line as shows in width from its start: a start that is certainly wider
    // than that, so that the glyphs that show are shaped as in the whole line.
    QString start(const QString &line, int width) const;
    // Lines first to last (counted from 0), still joined by their separators.
    QString lines(int first, int last) const;

private:
    const QString &_text;
    QFontMetricsF _metrics;
    int _count = 1;
    int _reach = -1;
    bool _plain = false;
};
