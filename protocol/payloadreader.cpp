/*
 * Reads through a QDataStream, whose error status sticks between calls.
 */
#include "payloadreader.h"

QString PayloadReader::readString()
{
    QString s;
    if (_stream.status() == QDataStream::Ok)
        _stream >> s;
    if (_stream.status() != QDataStream::Ok)
        return QString();
    return s;
}
