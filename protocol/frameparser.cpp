#include "frameparser.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QtEndian>

namespace {

// Whether the trace lines are shown. A qDebug() line is put together before it is filtered, and
// these come two a frame: with the lines turned off (QT_LOGGING_RULES=default.debug=false),
// putting them together took more than the rest of reading the frame.
bool tracing()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

} // namespace

void FrameParser::append(const char *data, qsizetype size)
{
    _buffer.remove(0, _at); // what is left is the start of a frame: at most a block
    _at = 0;
    _buffer.append(data, size);
}

std::optional<FrameParser::Frame> FrameParser::next()
{
    if (_blockSize == 0) {
        if (buffered() < 2) {
            if (buffered() == 0) { // an idle connection keeps no buffer
                _buffer = QByteArray();
                _at = 0;
            }
            return std::nullopt;
        }
        _blockSize = qFromBigEndian<quint16>(_buffer.constData() + _at);
        _at += 2;
        if (tracing())
            qDebug() << "_blockSize now " << _blockSize;
        if (_blockSize == 0)
            return Frame{true, 0, QByteArray()};
    }
    if (buffered() < _blockSize)
        return std::nullopt;
    const char *block = _buffer.constData() + _at;
    const qsizetype size = _blockSize;
    _at += size;
    _blockSize = 0;
    const auto code = quint8(block[0]);
    if (tracing())
        qDebug() << "Received command " << uint(code);
    return Frame{false, code, QByteArray::fromRawData(block + 1, size - 1)};
}

void FrameParser::reset()
{
    _buffer = QByteArray();
    _at = 0;
    _blockSize = 0;
}
