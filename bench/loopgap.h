#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest the event loop of this thread went without a pass: a 0-ms timer fires once in
// every pass, so the longest time between two of its firings is the longest wait that anything
// arriving at the window (a click, a key, a repaint) could have had.
class LoopGap : public QObject
{
public:
    LoopGap()
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
            ++_passes;
        });
        _clock.start();
        _timer.start(0);
    }

    double longestMs() const { return double(_longest) / 1e6; }
    qint64 passes() const { return _passes; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
    qint64 _passes = 0;
};
