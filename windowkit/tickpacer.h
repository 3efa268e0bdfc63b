#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs an action once a display tick at most, from the event loop: asked for, it runs in the
// next pass when the last run began a tick or more ago, else as that tick ends. What is asked
// for meanwhile waits for that run, however often it is asked.
class TickPacer : public QObject
{
public:
    // 20 ticks a second, each with one repaint of the log at most (what a tick costs:
    // bench/RESULTS.md, "The logs laid out by the rows that change").
    static constexpr std::chrono::milliseconds period{50};

    TickPacer(std::function<void()> action, QObject *parent);

    void request();

private:
    std::function<void()> _action;
    QTimer _timer;
    QElapsedTimer _sinceRun;
};
