#pragma once

#include <QtGlobal>

#include <malloc.h>

// Bytes of heap in use in this process, cached free memory left out: what a leak or an unbounded
// buffer grows, and what freeing gives back exactly.
inline qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}
