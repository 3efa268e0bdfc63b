/*
 * Prepares the process for many open sockets, through its descriptor limit and an environment
 * variable that Qt reads when it creates its event loop.
 */
#include "manyconnections.h"

#include <QByteArray>
#include <QDebug>

#include <limits>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

void prepareForManyConnections()
{
    raiseOpenFileLimit();
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) // an explicit choice stands
        qputenv("QT_NO_GLIB", QByteArray("1"));
}

qint64 raiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        // Changed in a copy, so that after a refusal limit still holds the value in force, which
        // is returned.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
        else // some systems refuse an unlimited soft limit; the old one stays
            qDebug() << "Open files limit stays at" << qint64(limit.rlim_cur);
    }
    // Unlimited is mapped to the largest qint64, since a plain cast could turn it into -1, the
    // answer for no limit known.
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max()
                                           : qint64(limit.rlim_cur);
#else
    return -1;
#endif
}
