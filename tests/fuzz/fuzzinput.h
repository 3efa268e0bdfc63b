#pragma once

#include <QByteArray>
#include <QList>

// One fuzz input: a connection's byte stream and the lengths of the pieces it arrives in. On disk
// it is one byte n (taken modulo 16), n bytes of piece length minus 1, then the stream.
struct FuzzInput
{
    QList<int> pieceLengths; // 1 to 256 each, used in turn and over again; none: one piece
    QByteArray stream;

    static FuzzInput parse(const QByteArray &bytes)
    {
        FuzzInput input;
        if (bytes.isEmpty())
            return input;
        const int count = qMin(uchar(bytes.at(0)) % 16, int(bytes.size()) - 1);
        for (int i = 1; i <= count; ++i)
            input.pieceLengths.append(uchar(bytes.at(i)) + 1);
        input.stream = bytes.mid(1 + count);
        return input;
    }

    QByteArray serialize() const
    {
        Q_ASSERT(pieceLengths.size() < 16);
        QByteArray bytes(1, char(pieceLengths.size()));
        for (int length : pieceLengths) {
            Q_ASSERT(length >= 1 && length <= 256);
            bytes.append(char(length - 1));
        }
        return bytes + stream;
    }

    QList<QByteArray> pieces() const
    {
        if (pieceLengths.isEmpty())
            return {stream};
        QList<QByteArray> result;
        for (qsizetype at = 0, i = 0; at < stream.size(); at += result.last().size(), ++i)
            result.append(stream.mid(at, pieceLengths.at(i % pieceLengths.size())));
        return result;
    }
};
