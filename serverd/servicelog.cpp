/*
 * Turns the server's events into lines of text. The slots word an event and hand it to write(),
 * which puts the time stamp in front and prints the line.
 */
#include "servicelog.h"

#include "eventtexts.h"

#include <QByteArray>
#include <QDateTime>

ServiceLog::ServiceLog(std::FILE *out, QObject *parent) : QObject(parent), _out(out)
{
    std::setvbuf(_out, nullptr, _IOLBF, 0); // a line reaches the journal when it is written
}

void ServiceLog::write(const QString &text)
{
    const QByteArray line = (serviceTimeStamp() + text).toUtf8();
    std::fprintf(_out, "%s\n", line.constData());
}

void ServiceLog::onAddUserToGui(const QString &name)
{
    write(EventText::joined(name));
}

void ServiceLog::onRemoveUserFromGui(const QString &name)
{
    write(EventText::left(name));
}

void ServiceLog::onMessageToGui(const QString &message, const QString &from,
                                const QStringList &users)
{
    write(EventText::message(message, from, users));
}

void ServiceLog::onError(const QString &text)
{
    write(QStringLiteral(" error: ") + text);
}

QString serviceTimeStamp()
{
    // Zone offsets are whole minutes: within one second since the epoch, only the milliseconds
    // change.
    static qint64 second = -1;
    static QString seconds; // 2026-12-24T14:03:07
    static QString offset;  // +01:00, or Z
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Calls within the same second reuse both strings and skip the time zone lookup.
    if (now / 1000 != second) {
        second = now / 1000;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
        // The explicit offset makes ISODate print it; a plain local time would come out without
        // one.
        const QString stamp =
            local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate); // ...07+01:00
        // Date, T and time take 10 + 1 + 8 = 19 characters; what follows is the offset.
        seconds = stamp.left(19);
        offset = stamp.mid(19);
    }
    // Padded to three digits: 7 ms becomes .007.
    return seconds + QStringLiteral(".%1").arg(now % 1000, 3, 10, QLatin1Char('0')) + offset;
}
