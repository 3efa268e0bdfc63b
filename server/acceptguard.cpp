/*
 * An event filter on the listening socket's notifier probes for a descriptor before Qt accepts.
 * When none is free, pause() starts the single-shot _retry; its timeout or connectionEnded() leads
 * to retry(), which resumes accepting or waits another round. watchListener() has to follow each
 * listen, as the filter sits on that socket's own notifier.
 */
#include "acceptguard.h"

#include <QDebug>
#include <QEvent>
#include <QSocketNotifier>
#include <QTcpServer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

AcceptGuard::AcceptGuard(QTcpServer *server) : QObject(server), _server(server)
{
    _retry.setSingleShot(true);
    _retry.setInterval(retryMs);
    connect(&_retry, &QTimer::timeout, this, &AcceptGuard::retry);
    connect(server, &QTcpServer::acceptError, this, [this] { pause(_server->errorString()); });
}

void AcceptGuard::watchListener()
{
    _retry.stop();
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

void AcceptGuard::connectionEnded()
{
    // Outside a pause the timer is idle, and no probe is made.
    if (_retry.isActive())
        retry();
}

bool AcceptGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _listener && event->type() == QEvent::SockAct && !descriptorFree()) {
        pause(QStringLiteral("no descriptor is free"));
        return true; // Qt's accept would fail and be called again at once
    }
    return QObject::eventFilter(watched, event);
}

void AcceptGuard::pause(const QString &why)
{
    _server->pauseAccepting();
    if (!_retry.isActive())
        qDebug().noquote() << "Accepting paused:" << why
                           << "- it resumes when a connection ends, or in" << retryMs << "ms";
    // A further pause restarts the full interval, though only the first is logged.
    _retry.start();
}

void AcceptGuard::retry()
{
    _retry.stop();
    if (!_server->isListening())
        return; // stopped meanwhile; listening again starts afresh
    if (descriptorFree())
        _server->resumeAccepting();
    else
        _retry.start();
}

bool AcceptGuard::descriptorFree() const
{
#ifdef Q_OS_UNIX
    // Duplicating the listening socket needs a free descriptor just as an accept does; the copy is
    // closed at once.
    const int probe = ::fcntl(int(_server->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // Only the process limit (EMFILE) and the system limit (ENFILE) count as none free; other
    // failures do not hold up accepting.
    if (probe < 0)
        return errno != EMFILE && errno != ENFILE;
    ::close(probe);
#endif
    return true;
}
