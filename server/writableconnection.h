#pragma once

#include <QtGlobal>

class SendQueue;

// What a write pass and the backlog judge need of a connection: the queue of what is still to be
// sent to its peer, a way to hand bytes to its system, and word of what became of them.
// WriteScheduler and BacklogJudge see connections through it alone.
class WritableConnection
{
public:
    virtual SendQueue &queue() = 0;
    // Hands the system what it takes of size bytes of data now: their count, which may be 0; -1
    // once nothing reaches the peer any more. When it takes less than size, the connection says
    // when it takes more.
    virtual qint64 write(const char *data, qint64 size) = 0;
    // A write pass has handed the system what it takes of the queue, for now.
    virtual void written() = 0;
    // Whether its peer has ended its side: what is queued must reach it, whatever its size, as
    // fast as the backlog rule asks of a queue over the cap.
    virtual bool handingOver() const = 0;
    // Its peer has stopped taking the queue (BacklogJudge).
    virtual void stalled() = 0;

protected:
    WritableConnection() = default;
    ~WritableConnection() = default;
    WritableConnection(const WritableConnection &) = default;
    WritableConnection &operator=(const WritableConnection &) = default;
};
