/*
 * Decodes length-prefixed strings by moving one offset through the payload, checking each length
 * before copying.
 */
#include "payloadreader.h"

#include <QtEndian>

QString PayloadReader::readString()
{
    const qsizetype left = _payload.size() - _at;
    _broken = _broken || left < 4;
    if (_broken)
        return QString();
    const char *at = _payload.constData() + _at;
    const auto bytes = qFromBigEndian<quint32>(at);
    _at += 4;
    // Must come first: this null marker is odd and would fail the check below.
    if (bytes == 0xffffffff)
        return QString();
    // With left at 10, a count of 6 passes and 8 breaks the reader.
    _broken = bytes % 2 != 0 || bytes > quint64(left - 4);
    if (_broken)
        return QString();
    _at += bytes;
    if (bytes == 0)
        return QString(QLatin1String("")); // the empty string, not the null one
    QString s(qsizetype(bytes / 2), Qt::Uninitialized);
    qFromBigEndian<quint16>(at + 4, s.size(), s.data());
    return s;
}
