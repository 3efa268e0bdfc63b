#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QSocketNotifier;
class QTcpServer;

// Keeps a QTcpServer's connections from taking the descriptors that the rest of the program
// cannot do without: the toolkit starts threads as it needs them (to paint a window, for one),
// each with a descriptor, and aborts the program when it gets none. So the guard pauses accepting
// while no descriptor is free beyond reserve(), and resumes once a connection has closed or, at
// the latest, after retryMs. It keeps Qt from spinning too: Qt takes a failed accept for a passing
// error and tries again at every turn of the event loop, at full speed. Accepting that Qt itself
// pauses after an accept error is resumed the same way.
class AcceptGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr int retryMs = 500;

    // Descriptors left free for the rest of the program: one for each thread of the toolkit's
    // pools (two pools' worth), and some for what it opens besides (the display connection, the
    // files it reads).
    static int reserve();

    explicit AcceptGuard(QTcpServer *server);

    // Watches the listening socket; after each successful listen, which makes a new one.
    void watchListener();
    // A connection has been accepted and holds a descriptor: accepting pauses if that was the
    // last one beyond the reserve.
    void accepted();
    // A connection has closed its descriptor: accepting resumes if it waited for one.
    void released();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pause(const QString &why);
    void retry();
    // Gives the server its own limit of pending connections back.
    void unlimit();
    // Whether one more connection may be accepted and leave reserve() free.
    bool mayAccept() const;

    QTcpServer *_server;
    QPointer<QSocketNotifier> _listener; // Qt's notifier of the listening socket
    QTimer _retry;                       // active exactly while accepting is paused
    int _maxPending = -1; // the server's own limit of pending connections while paused; else -1
};
