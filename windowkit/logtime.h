#pragma once

#include <QString>

// The time stamp of a log line: the local time as QTime::currentTime().toString(Qt::TextDate)
// writes it, 14:05:09. Looking up the local time reads the system's time zone each time, which
// under a flood of lines costs more than the rest of the stamp, so it is done once a second.
QString logTimeStamp();
