#pragma once

#include <QObject>
#include <QThread>

// A thread with an event loop of its own, for the event-loop peers that live in it: a function
// handed to run() runs there, while the caller waits for it.
class PeerThread
{
public:
    PeerThread()
    {
        _context.moveToThread(&_thread);
        _thread.start();
    }
    ~PeerThread()
    {
        _thread.quit();
        _thread.wait();
    }
    PeerThread(const PeerThread &) = delete;
    PeerThread &operator=(const PeerThread &) = delete;

    template <typename Function> void run(Function function)
    {
        QMetaObject::invokeMethod(&_context, function, Qt::BlockingQueuedConnection);
    }

private:
    QThread _thread;
    QObject _context;
};
