/*
 * Keeps frames in order, with an offset into the first for one taken in part. next() removes
 * nothing: its caller offers the bytes to the socket and reports to taken() what went. A short
 * take sets _behind, which makes append() gather small frames in buffers of its own.
 */
#include "sendqueue.h"

void SendQueue::append(const QByteArray &frame)
{
    if (_behind && frame.size() < smallFrames) {
        // A shared frame is not added to, so a new buffer follows one; so it does when the last
        // holds 1000 bytes and 30 more would pass 1024.
        if (!_lastIsOwn || _entries.last().size() + frame.size() > smallFrames) {
            QByteArray own;
            own.reserve(smallFrames);
            _entries.append(own);
            _lastIsOwn = true;
        }
        _entries.last().append(frame);
    } else {
        _entries.append(frame);
        _lastIsOwn = false;
    }
    _bytes += frame.size();
}

QByteArray SendQueue::next(qint64 maxSize, QByteArray &scratch) const
{
    if (_entries.isEmpty())
        return QByteArray();
    const QByteArray &first = _entries.first();
    const qsizetype firstRest = first.size() - _offset;
    // Nothing to join: the result points into the entry without a copy.
    if (_entries.size() == 1 || firstRest >= maxSize)
        return QByteArray::fromRawData(first.constData() + _offset,
                                       qsizetype(qMin<qint64>(firstRest, maxSize)));
    scratch.resize(0);
    scratch.append(first.constData() + _offset, firstRest);
    for (qsizetype i = 1; i < _entries.size(); ++i) {
        const QByteArray &entry = _entries.at(i);
        if (scratch.size() + entry.size() > maxSize)
            break;
        scratch.append(entry);
    }
    return scratch;
}

void SendQueue::taken(qint64 size, qint64 offered)
{
    _bytes -= size;
    _taken += size;
    // With 20 bytes of a 100-byte first entry gone, a take of 90 removes it and leaves 10 as the
    // offset into the next.
    for (qint64 left = size; left > 0;) {
        const qsizetype firstRest = _entries.first().size() - _offset;
        if (left < firstRest) {
            _offset += left;
            break;
        }
        left -= firstRest;
        _entries.removeFirst();
        _offset = 0;
    }
    if (_entries.isEmpty()) {
        clear(); // an idle user keeps no room for the largest burst it ever had
        return;
    }
    _behind = size < offered;
}

void SendQueue::clear()
{
    _entries = {};
    _offset = 0;
    _bytes = 0;
    _behind = false;
    _lastIsOwn = false;
}
