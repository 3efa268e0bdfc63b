#include "frame.h"

#include <QtEndian>

namespace Frame {

qsizetype blockSize(const QStringList &strings)
{
    qsizetype size = 1; // the command code
    for (const QString &s : strings)
        size += 4 + 2 * s.size();
    return size;
}

// The bytes are those that QDataStream writes in its default big-endian order (a 32-bit byte
// count, 0xffffffff for the null string, then UTF-16), put down directly: the server builds a
// frame for every message it relays, and a stream over a buffer cost more than the copying.
std::optional<QByteArray> build(quint8 code, const QStringList &strings)
{
    const qsizetype size = blockSize(strings);
    if (size > maxBlockSize)
        return std::nullopt;

    QByteArray frame(2 + size, Qt::Uninitialized);
    char *at = frame.data();
    qToBigEndian<quint16>(quint16(size), at);
    at[2] = char(code);
    at += 3;
    for (const QString &s : strings) {
        const quint32 bytes = s.isNull() ? 0xffffffff : quint32(2 * s.size());
        qToBigEndian<quint32>(bytes, at);
        at += 4;
        if (!s.isEmpty()) {
            qToBigEndian<quint16>(s.utf16(), s.size(), at);
            at += 2 * s.size();
        }
    }
    return frame;
}

} // namespace Frame
