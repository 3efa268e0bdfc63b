#pragma once

#include <QObject>
#include <QTimer>

// Gives the system back the memory that a burst took once it is free again. The queues of a
// burst (thousands of frames for each of thousands of users) are freed between the objects that
// stay, and glibc's allocator returns free room only from the top of its heap: without a trim a
// server keeps, for good, the room of the largest burst it ever had. So while the server reads
// input, and for a while after, it looks once a second at the room free in the heap, and trims
// the heap when more than trimMargin is free: at the first look that finds no input read since
// the one before (a burst under way would only take the room again), and every busyTrimLooks-th
// look while input keeps coming.
class HeapTrimmer : public QObject
{
    Q_OBJECT

public:
    static constexpr int intervalMs = 1000;
    // Looks after the last input: queues drain after their last frame came, at the pace of their
    // readers, and what drains later is free later.
    static constexpr int idleLooks = 10;
    static constexpr int busyTrimLooks = 10;
    static constexpr qint64 trimMargin = qint64(1024) * 1024;

    explicit HeapTrimmer(QObject *parent = nullptr);

    // The server has read input, and may have queued frames for it.
    void busy();

    // Bytes free in the heap, given back to the system or not; -1 where the allocator does not
    // tell.
    static qint64 freeInHeap();

private:
    void look();

    QTimer _timer;
    bool _busy = false; // input was read since the last look
    int _idleLooks = 0; // looks in a row without input
    int _looksSinceTrim = 0;
    qint64 _freeAtTrim = -1; // what was free at the last trim: the same again is given back
};
