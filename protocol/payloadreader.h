#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

// Reads the strings of one frame's payload, in order. A string whose byte count is odd or runs
// past the payload comes out empty, and so does every string after it.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray &payload) : _stream(payload) {}

    QString readString();

private:
    QDataStream _stream;
};
