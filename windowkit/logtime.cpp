#include "logtime.h"

#include <QDateTime>
#include <QTime>

QString logTimeStamp()
{
    // Zone offsets are whole minutes, so a new local second starts with a new second since the
    // epoch, whose clock costs nothing to read.
    static qint64 second = -1;
    static QString stamp;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        stamp = QTime::currentTime().toString(Qt::TextDate);
        second = now;
    }
    return stamp;
}
