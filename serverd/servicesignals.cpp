/*
 * Passes SIGTERM, SIGINT and SIGHUP from the signal handler to the event loop through a pipe. The
 * handler writes the signal's number as one byte, the notifier wakes the loop, and the loop emits
 * reloadRequested() or stopRequested(). The pipe's ends are shared by the whole program, so only
 * one ServiceSignals may exist at a time.
 */
#include "servicesignals.h"

#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1}; // the handler writes the signal's number, the event loop reads it

extern "C" void onServiceSignal(int signal)
{
    // write() is among the few calls allowed in a signal handler; on a full pipe the byte is
    // dropped rather than the program blocked.
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
}

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

ServiceSignals::ServiceSignals(QObject *parent) : QObject(parent)
{
    // A pipe, not a socket pair: the service may be allowed network sockets only.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("chat-serverd: no pipe for the service's signals");
    _notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(pipeEnds[0], &number, 1) == 1) {
            if (number == SIGHUP)
                emit reloadRequested();
            else
                emit stopRequested(number);
        }
    });
    struct sigaction action = {};
    action.sa_handler = onServiceSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handled)
        ::sigaction(signal, &action, nullptr);
}

ServiceSignals::~ServiceSignals()
{
    // Done before the pipe is closed, or a late signal would have the handler write to a closed
    // descriptor.
    for (const int signal : handled)
        std::signal(signal, SIG_DFL);
    delete _notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}
