#include "framereader.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

void FrameReader::readFrames(const Handler &handler)
{
    QDataStream in(_device);
    for (;;) {
        if (_blockSize == 0) {
            if (_device->bytesAvailable() < 2)
                return;
            in >> _blockSize;
            qDebug() << "_blockSize now " << _blockSize;
            if (_blockSize == 0)
                continue; // an empty block has no command code: nothing to hand on
        }
        if (_device->bytesAvailable() < _blockSize)
            return;

        const QByteArray block = _device->read(_blockSize);
        _blockSize = 0;
        const auto code = quint8(block.at(0));
        qDebug() << "Received command " << uint(code);
        handler(code, QByteArray::fromRawData(block.constData() + 1, block.size() - 1));
    }
}
