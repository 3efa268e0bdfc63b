#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QSocketNotifier;
class QTcpServer;

// Keeps a QTcpServer from spinning when descriptors run out. Qt takes a failed accept for a
// passing error and tries again at every turn of the event loop, at full speed; so the guard
// looks for a free descriptor before each accept, pauses accepting while there is none, and
// resumes once a connection has ended or, at the latest, after retryMs. Accepting that Qt itself
// pauses after an accept error is resumed the same way.
class AcceptGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr int retryMs = 500;

    explicit AcceptGuard(QTcpServer *server);

    // Watches the listening socket; after each successful listen, which makes a new one.
    void watchListener();
    // A connection has ended: its descriptor is free.
    void connectionEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pause(const QString &why);
    void retry();
    bool descriptorFree() const;

    QTcpServer *_server;
    QPointer<QSocketNotifier> _listener; // Qt's notifier of the listening socket
    QTimer _retry;                       // active exactly while accepting is paused
};
