#include "servicelog.h"

#include "eventtexts.h"
#include "logtext.h"

#include <QByteArray>
#include <QDateTime>

#include <sys/stat.h>

namespace {

// Whether file is the stream that systemd connected to the journal: JOURNAL_STREAM holds its
// device and inode, "8:12345", which a stream that the program's output was redirected to since
// does not share.
bool isJournal(std::FILE *file)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    bool isDevice = false;
    bool isInode = false;
    const qulonglong device = stream.left(colon).toULongLong(&isDevice);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&isInode);
    struct stat status = {};
    return colon > 0 && isDevice && isInode && ::fstat(fileno(file), &status) == 0 &&
           qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

} // namespace

LogStream::LogStream(std::FILE *file) : _file(file), _isJournal(isJournal(file))
{
    std::setvbuf(_file, nullptr, _IOLBF, 0); // a line reaches the journal when it is written
}

void LogStream::write(Priority priority, const QString &line)
{
    QByteArray bytes;
    if (_isJournal)
        bytes = '<' + QByteArray::number(int(priority)) + '>';
    bytes += line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), _file);
}

ServiceLog::ServiceLog(std::FILE *out, QObject *parent) : QObject(parent), _out(out) {}

void ServiceLog::write(Priority priority, const QString &text)
{
    _out.write(priority, serviceTimeStamp() + text);
}

void ServiceLog::onAddUserToGui(const QString &name)
{
    write(Priority::Info, EventText::joined(LogText::escaped(name)));
}

void ServiceLog::onRemoveUserFromGui(const QString &name)
{
    write(Priority::Info, EventText::left(LogText::escaped(name)));
}

void ServiceLog::onMessageToGui(const QString &message, const QString &from,
                                const QStringList &users)
{
    if (!_logMessages)
        return;
    // The receivers as one text: a list of thousands is cut as a whole.
    const QStringList receivers = users.isEmpty()
                                      ? QStringList()
                                      : QStringList{LogText::escaped(users.join(QLatin1Char(',')))};
    write(Priority::Info,
          EventText::message(LogText::escaped(message), LogText::escaped(from), receivers));
}

void ServiceLog::onError(const QString &text)
{
    write(Priority::Warning, QStringLiteral(" error: ") + text);
}

QString serviceTimeStamp()
{
    // Zone offsets are whole minutes: within one second since the epoch, only the milliseconds
    // change.
    static qint64 second = -1;
    static QString seconds; // 2026-12-24T14:03:07
    static QString offset;  // +01:00, or Z
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != second) {
        second = now / 1000;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
        const QString stamp =
            local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate); // ...07+01:00
        seconds = stamp.left(19);
        offset = stamp.mid(19);
    }
    return seconds + QStringLiteral(".%1").arg(now % 1000, 3, 10, QLatin1Char('0')) + offset;
}
