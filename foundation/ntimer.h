#pragma once

#include <QTimer>

// A QTimer whose stops are logged under its object name (devices name their
// pacing and watchdog timers). Lives on the thread of its owner.
class NTimer : public QTimer
{
    Q_OBJECT

public:
    explicit NTimer(QObject* parent = nullptr);
    ~NTimer() override;

    // Keeps QTimer's other start overloads (std::chrono) reachable.
    using QTimer::start;

public slots:
    void start();
    void start(int msec);
    void stop();
};
