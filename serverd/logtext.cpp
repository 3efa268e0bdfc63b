/*
 * Copies text unit by unit, replacing what could break a line or act on a terminal with a
 * backslash escape. Backslashes of the text itself are doubled, so that an escape in the result
 * cannot be mistaken for one the sender typed. quoted() only wraps what escaped() returns.
 */
#include "logtext.h"

#include <QList>
#include <QStringView>

namespace LogText {

namespace {

void appendHex(QString &out, char kind, uint value, int digits)
{
    out += QLatin1Char('\\');
    out += QLatin1Char(kind);
    // Zeros pad the number to the given width: 7 in two digits is 07.
    out += QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

} // namespace

QString escaped(const QString &text)
{
    qsizetype length = text.size();
    if (length > maxLength) {
        length = maxLength;
        // When the units at 2047 and 2048 form a pair, the cut moves back to 2047.
        if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
            --length; // a character is cut whole or not at all
    }
    QString out;
    out.reserve(length + 16);
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // Tested first and copied as two units, so that only a surrogate without its pair reaches
        // the escape below.
        if (c.isHighSurrogate() && i + 1 < length && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (u == '\\') {
            out += QLatin1String("\\\\");
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else if (u < 0x20 || u == 0x7f) {
            appendHex(out, 'x', u, 2);
        } else if ((u >= 0x80 && u <= 0x9f) || u == 0x2028 || u == 0x2029 || c.isSurrogate()) {
            appendHex(out, 'u', u, 4);
        } else {
            out += c;
        }
    }
    // Counted in code points, not UTF-16 units, so a surrogate pair left out adds one to the
    // number.
    if (length < text.size())
        out += QStringLiteral("\\[... %1 more characters]")
                   .arg(QStringView(text).mid(length).toUcs4().size());
    return out;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + escaped(text) + QLatin1Char('"');
}

} // namespace LogText
