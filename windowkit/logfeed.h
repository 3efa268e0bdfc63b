#pragma once

#include "longlist.h"

#include <QList>
#include <QStringList>
#include <QVariant>

// A log's lines on their way to the screen: those that come within a tick go on top of the log
// together, the newest on top.
class LogFeed : public LongList
{
public:
    explicit LogFeed(LongListView *log);

    // line: the line as it shows, its time stamp (of now, when it comes) included; colour: a
    // QColor for Qt::ForegroundRole, or none for the list's own.
    void add(const QString &line, const QVariant &colour = QVariant());

private:
    static constexpr qsizetype charactersPerTick = qsizetype(1) << 22;

    bool applyPending(const QDeadlineTimer &deadline) override;

    QStringList _lines; // oldest first
    QList<QVariant> _colours;
};
