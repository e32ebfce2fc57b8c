/*
 * Runs a loop on its own thread that emits doWork() once per cycle and then sleeps on a condition
 * variable. startWorking() and stopWorking() change m_working under m_stateMutex, and run() checks
 * it under the same lock before each cycle, clearing m_running as it leaves.
 */
#include "nbackgroundthread.h"


NBackgroundThread::NBackgroundThread(uint sleepMs, bool start) : QThread(nullptr), m_sleepMs(sleepMs)
{
    if (start) {
        m_running = true;
        QThread::start();
    }
}

NBackgroundThread::~NBackgroundThread()
{
    stopWorking();
    QThread::wait();
}

void NBackgroundThread::startWorking()
{
    std::unique_lock lock(m_stateMutex);
    m_working = true;
    if (m_running)
        return;
    m_running = true;
    lock.unlock();
    QThread::wait(); // a previous run that has already left its loop
    QThread::start();
}

void NBackgroundThread::stopWorking()
{
    std::unique_lock lock(m_stateMutex);
    m_working = false;
    m_wake.notify_all();
}

bool NBackgroundThread::isRunning() const
{
    std::unique_lock lock(m_stateMutex);
    return m_running;
}

void NBackgroundThread::run()
{
    for (;;) {
        {
            // Leaving the loop is decided under the lock that startWorking()
            // takes, so a restart is never lost.
            std::unique_lock lock(m_stateMutex);
            if (!m_working) {
                m_running = false;
                m_currentlyProcessing = false;
                return;
            }
        }
        m_currentlyProcessing = true;
        emit doWork();
        ++m_cycles;
        m_currentlyProcessing = false;
        // m_sleepMs is read once per cycle, so a setSleep() call takes effect at the next sleep.
        const uint sleep = m_sleepMs;
        if (sleep != 0) {
            std::unique_lock lock(m_stateMutex);
            // The predicate lets the notify_all() in stopWorking() end the sleep early and ignores
            // spurious wakeups.
            if (m_working)
                m_wake.wait_for(lock, std::chrono::milliseconds(sleep), [this] { return !m_working; });
        }
    }
}
