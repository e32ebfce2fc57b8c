#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// A worker thread that emits doWork() in a loop, sleeping between cycles.
// Receivers in other threads get queued calls; receivers in this thread (or
// connected directly) run inside the loop. Destroying a running thread stops
// the loop and waits for it.
class NBackgroundThread : public QThread
{
    Q_OBJECT

public:
    explicit NBackgroundThread(uint sleepMs = 0, bool start = false);
    ~NBackgroundThread() override;

    // Sets working and starts the thread unless its loop is running.
    void startWorking();
    // Ends the loop after the current cycle (a sleep is cut short).
    void stopWorking();
    void setSleep(uint sleepMs) { m_sleepMs = sleepMs; }

    bool isWorking() const { return m_working; }
    // Whether the work loop runs (not QThread::isRunning()).
    bool isRunning() const;
    bool isCurrentlyProcessing() const { return m_currentlyProcessing; }
    quint64 cycles() const { return m_cycles; }

signals:
    void doWork();

protected:
    void run() override;

private:
    std::atomic<quint64> m_cycles{0};
    std::atomic<uint> m_sleepMs{0};
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_currentlyProcessing{false};
    mutable std::mutex m_stateMutex;
    std::condition_variable m_wake;
    bool m_running = false;
};
