#include "acceptguard.h"

#include <QDebug>
#include <QEvent>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>

#ifdef Q_OS_UNIX
#include <QList>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Whether the count highest descriptors below limit are all free, which the system's way of
// handing out the lowest free one keeps them while the table is far from full: one call.
bool highestFree(rlim_t limit, int count)
{
    QVarLengthArray<pollfd, 128> fds(count);
    for (int i = 0; i < count; ++i)
        fds[i] = {int(limit) - count + i, 0, 0};
    if (::poll(fds.data(), nfds_t(count), 0) < 0)
        return false;
    return std::all_of(fds.cbegin(), fds.cend(),
                       [](const pollfd &fd) { return (fd.revents & POLLNVAL) != 0; });
}

// How many descriptors can be opened, counted up to wanted.
int freeDescriptors(int source, int wanted)
{
    QList<int> probes;
    for (int fd; probes.size() < wanted && (fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0)) >= 0;)
        probes.append(fd);
    for (int fd : std::as_const(probes))
        ::close(fd);
    return int(probes.size());
}
#endif

} // namespace

int AcceptGuard::reserve()
{
    return 16 + 2 * QThread::idealThreadCount();
}

AcceptGuard::AcceptGuard(QTcpServer *server) : QObject(server), _server(server)
{
    _retry.setSingleShot(true);
    _retry.setInterval(retryMs);
    connect(&_retry, &QTimer::timeout, this, &AcceptGuard::retry);
    connect(server, &QTcpServer::acceptError, this, [this] { pause(_server->errorString()); });
}

void AcceptGuard::watchListener()
{
    _retry.stop(); // a new listener accepts afresh
    unlimit();
    // The listening socket's notifier belongs to the server's socket engine, a child of it.
    const auto notifiers = _server->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read &&
            notifier->socket() == _server->socketDescriptor()) {
            _listener = notifier;
            notifier->installEventFilter(this);
            return;
        }
    }
    qDebug() << "No notifier found for the listening socket: accepting is unguarded";
}

void AcceptGuard::accepted()
{
    if (!mayAccept())
        pause(QStringLiteral("no descriptor is free"));
}

void AcceptGuard::released()
{
    if (_retry.isActive())
        retry();
}

bool AcceptGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _listener && event->type() == QEvent::SockAct && !mayAccept()) {
        pause(QStringLiteral("no descriptor is free"));
        return true; // Qt's accept would fail and be called again at once
    }
    return QObject::eventFilter(watched, event);
}

void AcceptGuard::pause(const QString &why)
{
    _server->pauseAccepting();
    if (_maxPending < 0) {
        // Qt's accept loop goes on after a pause; with no room for pending connections, it ends
        // after the connection at hand.
        _maxPending = _server->maxPendingConnections();
        _server->setMaxPendingConnections(0);
    }
    if (!_retry.isActive()) {
        qDebug().noquote() << "Accepting paused:" << why
                           << "- it resumes when a connection ends, or in" << retryMs << "ms";
    }
    _retry.start();
}

void AcceptGuard::retry()
{
    _retry.stop();
    if (!_server->isListening())
        return; // stopped meanwhile; listening again starts afresh
    if (!mayAccept()) {
        _retry.start();
        return;
    }
    unlimit();
    _server->resumeAccepting();
}

void AcceptGuard::unlimit()
{
    if (_maxPending < 0)
        return;
    _server->setMaxPendingConnections(_maxPending);
    _maxPending = -1;
}

bool AcceptGuard::mayAccept() const
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(std::numeric_limits<int>::max()))
        return true;
    const int wanted = reserve() + 1; // the connection's own, and the reserve
    if (limit.rlim_cur < rlim_t(wanted))
        return false;
    // Near the limit, the free descriptors are counted.
    return highestFree(limit.rlim_cur, wanted) ||
           freeDescriptors(int(_server->socketDescriptor()), wanted) == wanted;
#else
    return true;
#endif
}
