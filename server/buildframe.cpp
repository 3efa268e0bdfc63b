/*
 * Passes the strings to Frame::build() and logs an empty result, which the caller must check for.
 */
#include "buildframe.h"

#include "frame.h"

#include <QDebug>

std::optional<QByteArray> buildFrame(quint8 code, const QStringList &strings)
{
    std::optional<QByteArray> frame = Frame::build(code, strings);
    if (!frame)
        qDebug() << "Not sent: the block of command" << uint(code) << "would exceed"
                 << Frame::maxBlockSize << "bytes";
    return frame;
}
