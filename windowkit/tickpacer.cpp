#include "tickpacer.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

TickPacer::TickPacer(std::function<void()> action, QObject *parent)
    : QObject(parent), _action(std::move(action))
{
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer); // a coarse one may fire early, within the tick
    connect(&_timer, &QTimer::timeout, this, [this] {
        _runPosted = true;
        QCoreApplication::postEvent(this, new QEvent(runType), Qt::LowEventPriority);
    });
}

void TickPacer::request()
{
    if (_timer.isActive() || _runPosted)
        return;
    const qint64 left = _sinceRun.isValid() ? period.count() - _sinceRun.elapsed() : 0;
    _timer.start(int(std::max<qint64>(0, left)));
}

bool TickPacer::event(QEvent *event)
{
    if (event->type() != runType)
        return QObject::event(event);
    _runPosted = false;
    _sinceRun.start();
    _action();
    return true;
}
