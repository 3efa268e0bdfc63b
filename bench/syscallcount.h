#pragma once

#include <QProcess>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <map>

// Counts another process's system calls of a few kinds while it lives, through perf's syscall
// tracepoints (perf and tracefs, as root): the writes to its sockets tell how often a server's
// write pass goes out, whatever it writes with, and the waits how often its event loop turns.
// Cheap enough beside a load: the kernel counts, nothing is traced.
class SyscallCount
{
public:
    // The counts of one stretch, by kind.
    using Counts = std::map<QString, qint64>;

    // The kinds counted. Writes and reads to descriptors 0 to 2 (the debug output) are left out.
    static QStringList kinds()
    {
        return {QStringLiteral("sendto"),     QStringLiteral("sendmsg"),
                QStringLiteral("write"),      QStringLiteral("writev"),
                QStringLiteral("recvfrom"),   QStringLiteral("read"),
                QStringLiteral("poll"),       QStringLiteral("ppoll"),
                QStringLiteral("epoll_wait"), QStringLiteral("epoll_pwait")};
    }

    // Starts counting the calls of process pid; false when perf cannot.
    bool start(qint64 pid)
    {
        QStringList arguments{QStringLiteral("stat"), QStringLiteral("-x,"), QStringLiteral("-p"),
                              QString::number(pid)};
        for (const QString &kind : kinds()) {
            arguments << QStringLiteral("-e") << QStringLiteral("syscalls:sys_enter_") + kind;
            if (kind == QLatin1String("write") || kind == QLatin1String("writev") ||
                kind == QLatin1String("read"))
                arguments << QStringLiteral("--filter") << QStringLiteral("fd > 2");
        }
        _perf.start(QStringLiteral("perf"), arguments);
        if (!_perf.waitForStarted(5000))
            return false;
        // perf attaches after it has started: a stretch shorter than that would lose calls.
        QThread::msleep(300);
        return _perf.state() == QProcess::Running;
    }

    // Stops counting: the counts since start(), none if perf failed.
    Counts stop()
    {
        Counts counts;
        if (_perf.state() != QProcess::Running)
            return counts;
        ::kill(pid_t(_perf.processId()), SIGINT);
        _perf.waitForFinished(10000);
        // CSV lines: value,unit,event,... ("<not counted>" where a kind does not exist here).
        for (const QByteArray &line : _perf.readAllStandardError().split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() < 3 || !fields.at(2).startsWith("syscalls:sys_enter_"))
                continue;
            bool ok = false;
            const qint64 value = fields.at(0).toLongLong(&ok);
            if (ok)
                counts[QString::fromLatin1(fields.at(2).mid(19))] = value;
        }
        return counts;
    }

    // The writes to sockets: send calls of every kind (Qt's sockets write with sendto too).
    static qint64 sends(const Counts &counts)
    {
        return value(counts, "sendto") + value(counts, "sendmsg") + value(counts, "write") +
               value(counts, "writev");
    }
    static qint64 waits(const Counts &counts)
    {
        return value(counts, "poll") + value(counts, "ppoll") + value(counts, "epoll_wait") +
               value(counts, "epoll_pwait");
    }
    static qint64 value(const Counts &counts, const char *kind)
    {
        const auto found = counts.find(QString::fromLatin1(kind));
        return found == counts.end() ? 0 : found->second;
    }

private:
    QProcess _perf;
};
