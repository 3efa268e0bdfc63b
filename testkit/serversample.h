#pragma once

#include <QFile>
#include <QList>

#include <unistd.h>

// What /proc tells of the server process: resident memory and CPU time used.
struct ServerSample
{
    qint64 rssKiB = -1;
    double cpuSeconds = -1;

    static ServerSample take(qint64 pid)
    {
        ServerSample sample;
        if (pid <= 0)
            return sample;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    sample.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            // The fields after the command name, which may hold blanks, in parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                sample.cpuSeconds =
                    double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) /
                    double(sysconf(_SC_CLK_TCK));
        }
        return sample;
    }
};
