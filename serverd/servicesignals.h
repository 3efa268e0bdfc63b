#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals with which a service manager drives chat-serverd into signals of the event
// loop: SIGTERM and SIGINT stop it, SIGHUP has it read its configuration again.
class ServiceSignals : public QObject
{
    Q_OBJECT

public:
    explicit ServiceSignals(QObject *parent = nullptr);
    ~ServiceSignals() override;
    ServiceSignals(const ServiceSignals &) = delete;
    ServiceSignals &operator=(const ServiceSignals &) = delete;

signals:
    void stopRequested(int signal);
    void reloadRequested();

private:
    QSocketNotifier *_notifier;
};
