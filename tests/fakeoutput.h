#pragma once

#include "sendqueue.h"
#include "writableconnection.h"

#include <QByteArray>
#include <QThread>

// A connection whose system takes at most takes bytes of each write (-1: writes fail), in writeMs
// each, keeping what it took, for the write pass and the backlog judge alone.
class FakeOutput : public WritableConnection
{
public:
    SendQueue &queue() override { return sendQueue; }
    qint64 write(const char *data, qint64 size) override
    {
        QThread::msleep(writeMs);
        if (takes < 0)
            return -1;
        const qint64 took = std::min(size, takes);
        wire.append(data, qsizetype(took));
        return took;
    }
    void written() override { ++passes; }
    bool handingOver() const override { return ended; }
    void stalled() override { ++stalls; }

    SendQueue sendQueue;
    qint64 takes = qint64(1) << 40;
    unsigned long writeMs = 0;
    bool ended = false;
    QByteArray wire; // what the system took
    int passes = 0;
    int stalls = 0;
};
