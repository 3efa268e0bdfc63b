#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class WritableConnection;

// Hands the connections' queued frames to their systems, once per pass of the event loop: each
// connection with something to write gets as much as its system takes, a chunk at a time; one
// whose system takes no more says when it takes more, and is scheduled again. Several frames of a
// pass thus go out in one write, whatever number of peers sent them.
class WriteScheduler : public QObject
{
    Q_OBJECT

public:
    // Bytes of queued frames handed to a socket in one write.
    static constexpr qint64 writeChunk = qint64(64) * 1024;

    explicit WriteScheduler(QObject *parent = nullptr);

    // The connection has something to write: its queue was empty until now, or its system takes
    // more again. Its queue is written in the next pass.
    void schedule(WritableConnection *connection);
    // The connection has closed: nothing of it is written any more.
    void forget(WritableConnection *connection);
    // Writes what is due now, without waiting for the pass that schedule() has posted.
    void writeDue();

    // No write pass is due: every queue is empty or waits for its system to take more.
    bool isIdle() const { return _due.isEmpty(); }

signals:
    // A write has taken the connection's queue from over the cap to within it.
    void withinCap(WritableConnection *connection);

private:
    // Writes what the connection's system takes of its queue now.
    void writeNow(WritableConnection *connection);

    QList<WritableConnection *> _due; // to be written in the next pass
    QByteArray _scratch;              // where the frames of one write are put together
};
