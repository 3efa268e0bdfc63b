#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs an action once a display tick at most, from the event loop: asked for, it runs in the
// next pass when the last run began a tick or more ago, else as that tick ends. What is asked
// for meanwhile waits for that run, however often it is asked.
//
// A tick that falls due runs after the work already waiting in the event loop: a server in the
// same thread reads and delivers the input that came with it first, and the log waits, not the
// chat. (Asked for by the line of some input, a tick falls due a whole number of milliseconds
// after that input came: just as a peer that sends on a clock of its own sends again.)
class TickPacer : public QObject
{
public:
    // 20 ticks a second, each with one repaint of the log at most (what a tick costs:
    // bench/RESULTS.md, "The logs laid out by the rows that change").
    static constexpr std::chrono::milliseconds period{50};

    TickPacer(std::function<void()> action, QObject *parent);

    void request();

protected:
    bool event(QEvent *event) override;

private:
    static constexpr QEvent::Type runType = QEvent::User;

    std::function<void()> _action;
    QTimer _timer;
    QElapsedTimer _sinceRun;
    bool _runPosted = false;
};
