/*
 * Leaves heap trimming to a timer: busy() only marks input and keeps the timer running, while
 * look() takes the mark, measures the free room and decides.
 */
#include "heaptrimmer.h"

#include <QDebug>
#include <QElapsedTimer>

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

HeapTrimmer::HeapTrimmer(QObject *parent) : QObject(parent)
{
    _timer.setInterval(intervalMs);
    connect(&_timer, &QTimer::timeout, this, &HeapTrimmer::look);
}

void HeapTrimmer::busy()
{
    _busy = true;
    _idleLooks = 0;
    if (!_timer.isActive())
        _timer.start();
}

qint64 HeapTrimmer::freeInHeap()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    return qint64(mallinfo2().fordblks);
#else
    return -1;
#endif
}

void HeapTrimmer::look()
{
    const bool idle = !std::exchange(_busy, false);
    // The tenth idle look stops the timer yet still goes on to the trim check below.
    if (idle && ++_idleLooks >= idleLooks)
        _timer.stop();
    ++_looksSinceTrim;
    const qint64 free = freeInHeap();
    // Where freeInHeap() gives -1, the margin test ends the look here.
    if (free < trimMargin || (idle && free == _freeAtTrim))
        return; // nothing, or nothing since the last trim, to give back
    // Idle looks count too, so input after a lull may meet a trim at once.
    if (!idle && _looksSinceTrim < busyTrimLooks)
        return;
    QElapsedTimer took;
    took.start();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    qDebug() << "Heap trimmed:" << free / 1024 << "KiB free, in" << took.nsecsElapsed() / 1000
             << "us";
    _looksSinceTrim = 0;
    _freeAtTrim = free;
}
