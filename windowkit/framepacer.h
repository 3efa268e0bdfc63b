#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs an action once a frame at most, from the event loop: asked for, it runs in the next pass
// when the last run began a frame or more ago, else as that frame ends. What is asked for
// meanwhile waits for that run, however often it is asked.
class FramePacer : public QObject
{
public:
    // 20 frames a second: a repaint of a window's log costs about a millisecond.
    static constexpr std::chrono::milliseconds frame{50};

    FramePacer(std::function<void()> action, QObject *parent);

    void request();
    // The time from one run to the next, a frame unless set longer.
    void setInterval(std::chrono::milliseconds interval) { _interval = interval; }

private:
    std::function<void()> _action;
    QTimer _timer;
    QElapsedTimer _sinceRun;
    std::chrono::milliseconds _interval = frame;
};
