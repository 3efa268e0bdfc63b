#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the calling thread's event loop, as a program's runs, until done() holds or timeoutMs have
// passed; returns done(). done() is looked at every millisecond, so that what other threads set
// is seen too. (QTest::qWait sleeps 10 ms whenever a pass found nothing to do, so input that a
// reader takes a share at a time from pass to pass would crawl under it.)
inline bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(1);
    loop.exec();
    return done();
}
