#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class QJSEngine;

// Interrupts script evaluations that run past their time budget or grow the
// process's resident memory past their memory budget. One background thread
// serves every engine; QJSEngine::setInterrupted is the one engine call that
// may come from another thread. After disarm() returns the watchdog no longer
// touches that engine.
//
// Memory is the whole process's, measured every MemoryCheckInterval while an
// evaluation with a memory budget runs; growth since arm() counts against it.
class ScriptWatchdog
{
public:
    enum class Stop { None, Time, Memory };

    static constexpr std::chrono::milliseconds MemoryCheckInterval {5};

    static ScriptWatchdog& instance();

    // memoryBudget in bytes; 0 or less: time only.
    quint64 arm(QJSEngine* engine, std::chrono::milliseconds budget, qint64 memoryBudget = 0);
    // Why the watchdog interrupted the evaluation, if it did.
    Stop disarm(quint64 ticket);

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
        qint64 memoryLimit; // resident bytes past which it is stopped; 0: none
        Stop stop;
    };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_entries;
    quint64 m_nextTicket = 1;
    bool m_stop = false;
    std::thread m_thread;
};
