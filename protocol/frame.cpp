#include "frame.h"

#include <QDataStream>
#include <QIODevice>

namespace Frame {

qsizetype blockSize(const QStringList &strings)
{
    qsizetype size = 1; // the command code
    for (const QString &s : strings)
        size += 4 + 2 * s.size();
    return size;
}

std::optional<QByteArray> build(quint8 code, const QStringList &strings)
{
    const qsizetype size = blockSize(strings);
    if (size > maxBlockSize)
        return std::nullopt;

    QByteArray frame;
    frame.reserve(2 + size); // one allocation, not one for each time the stream outgrows it
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint16(0) << code;
    for (const QString &s : strings)
        out << s;
    out.device()->seek(0);
    out << quint16(frame.size() - 2);
    return frame;
}

} // namespace Frame
