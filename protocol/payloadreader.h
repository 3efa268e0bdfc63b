#pragma once

#include <QByteArray>
#include <QString>

// Reads the strings of one frame's payload, in order, as QDataStream reads them in its default
// big-endian order. A string whose byte count is odd or runs past the payload comes out empty
// (the null string), and so does every string after it.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray &payload) : _payload(payload) {}

    QString readString();

private:
    QByteArray _payload; // shares the caller's bytes
    qsizetype _at = 0;
    bool _broken = false;
};
