#pragma once

#include <QString>

// A text from outside, from a peer above all (a message, a list of receivers, a name as it was
// sent), as chat-serverd's log and its messages write it: on one line, and without a character
// that a terminal or a reader of the journal would take for anything but text. A backslash begins
// each escape and stands doubled for itself:
//   \\ for a backslash; \n, \r and \t for a line feed, a carriage return and a tab;
//   \xHH for the other control characters below U+0080 and for DEL;
//   \uHHHH for the C1 controls (U+0080 to U+009F), the line and paragraph separators U+2028 and
//   U+2029, and a UTF-16 surrogate without its pair, which no character encodes.
// A text longer than maxLength UTF-16 code units is cut there and ends in \[... N more
// characters], so that a line stays well below the length at which the journal would split it.
namespace LogText {

constexpr int maxLength = 2048;

QString escaped(const QString &text);
// The escaped text between double quotes, as a message quotes what it finds fault with.
QString quoted(const QString &text);

} // namespace LogText
