/*
 * Times the queues it is given and picks out those whose peers have stopped taking data.
 * startJudging() opens a window by noting the time and the queue's running total; judge(), run by
 * the timer, compares both with the present and renews the window, keeps it or drops the entry.
 * The timer runs while the list holds an entry, so each removal must be followed by
 * caughtUpIfNone().
 */
#include "backlogjudge.h"

#include "sendqueue.h"
#include "writableconnection.h"

#include <QDeadlineTimer>

#include <algorithm>

qint64 BacklogJudge::monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

BacklogJudge::BacklogJudge(QObject *parent, Clock clock) : QObject(parent), _clock(clock)
{
    _timer.setInterval(judgeMs);
    connect(&_timer, &QTimer::timeout, this, &BacklogJudge::judge);
}

void BacklogJudge::startJudging(WritableConnection *connection)
{
    // A second call leaves the running window alone; restarting it would give a stopped peer more
    // time.
    if (find(connection) != _judged.end())
        return;
    _judged.append({connection, _clock(), connection->queue().takenInAll()});
    if (!_timer.isActive())
        _timer.start();
}

void BacklogJudge::withinCap(WritableConnection *connection)
{
    if (!connection->handingOver())
        forget(connection);
}

void BacklogJudge::forget(WritableConnection *connection)
{
    const auto at = find(connection);
    if (at == _judged.end())
        return;
    _judged.erase(at);
    caughtUpIfNone();
}

void BacklogJudge::judge()
{
    const qint64 now = _clock();
    QList<WritableConnection *> stalled;
    // i moves on only past an entry that is kept, since removeAt() shifts the next one into its
    // place.
    for (qsizetype i = 0; i < _judged.size();) {
        Judged &judged = _judged[i];
        const SendQueue &queue = judged.connection->queue();
        const bool reads = queue.takenInAll() - judged.takenThen >= progressBytes;
        if (reads) { // a new window begins
            judged.sinceMs = now;
            judged.takenThen = queue.takenInAll();
        }
        // With sinceMs 1000 and too little progress, a peer judged at 2750 has had 1750 ms and
        // stays; at 3000 it counts as stopped.
        const bool stopped = !reads && now - judged.sinceMs >= stallMs;
        const bool judging = queue.overCap() || judged.connection->handingOver();
        if (judging && !stopped) {
            ++i;
            continue;
        }
        if (judging)
            stalled.append(judged.connection);
        _judged.removeAt(i);
    }
    caughtUpIfNone();
    // Told once it is judged no more, so that a connection that closes at once is gone from here.
    for (WritableConnection *connection : std::as_const(stalled))
        connection->stalled();
}

QList<BacklogJudge::Judged>::iterator BacklogJudge::find(const WritableConnection *connection)
{
    return std::find_if(_judged.begin(), _judged.end(),
                        [connection](const Judged &j) { return j.connection == connection; });
}

void BacklogJudge::caughtUpIfNone()
{
    if (!_judged.isEmpty() || !_timer.isActive())
        return;
    _timer.stop();
    emit caughtUp();
}
