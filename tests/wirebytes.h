#pragma once

#include "frame.h"

#include <QByteArray>
#include <QStringList>

// The bytes of a frame that is known to fit.
inline QByteArray frame(quint8 code, const QStringList &strings = {})
{
    return Frame::build(code, strings).value();
}

// Bytes written as hexadecimal digits, spaced as a reader likes them: hex("0001 09").
inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
