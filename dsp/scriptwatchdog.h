#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class QJSEngine;

// Interrupts script evaluations that run past their time budget. One background
// thread serves every engine; QJSEngine::setInterrupted is the one engine call
// that may come from another thread. After disarm() returns the watchdog no longer
// touches that engine.
class ScriptWatchdog
{
public:
    static ScriptWatchdog& instance();

    quint64 arm(QJSEngine* engine, std::chrono::milliseconds budget);
    void disarm(quint64 ticket);

    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

private:
    ScriptWatchdog();
    ~ScriptWatchdog();
    void run();

    struct Entry
    {
        quint64 ticket;
        QJSEngine* engine;
        std::chrono::steady_clock::time_point deadline;
    };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_entries;
    quint64 m_nextTicket = 1;
    bool m_stop = false;
    std::thread m_thread;
};
