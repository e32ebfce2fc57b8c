/*
 * Tracks each armed evaluation with a deadline and an optional ceiling on resident memory, and
 * runs one background thread that sleeps until the earliest deadline or the next memory check.
 * When an entry is due, the thread records why and interrupts its engine. disarm() removes the
 * entry and reports that reason. One mutex serialises arm(), disarm() and the thread.
 */
#include "scriptwatchdog.h"

#include "processmemory.h"

#include <QJSEngine>

#include <algorithm>

ScriptWatchdog& ScriptWatchdog::instance()
{
    // A function-local static, so it is built on first use and its thread is joined at program
    // exit.
    static ScriptWatchdog watchdog;
    return watchdog;
}

ScriptWatchdog::ScriptWatchdog() : m_thread([this] { run(); }) {}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

quint64 ScriptWatchdog::arm(QJSEngine* engine, std::chrono::milliseconds budget, qint64 memoryBudget)
{
    // Stays 0 (no memory check) when no budget is given or the resident size cannot be read; for
    // example, 200 MB resident plus a 50 MB budget gives 250 MB.
    qint64 memoryLimit = 0;
    if (memoryBudget > 0) {
        const qint64 resident = ProcessMemory::residentBytes();
        if (resident >= 0)
            memoryLimit = resident + memoryBudget;
    }
    quint64 ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        // Tickets start at 1, so 0 never names an entry.
        ticket = m_nextTicket++;
        m_entries.push_back({ticket, engine, std::chrono::steady_clock::now() + budget, memoryLimit, Stop::None});
    }
    // Wakes run() so it can shorten its sleep if this deadline is earlier.
    m_wake.notify_all();
    return ticket;
}

ScriptWatchdog::Stop ScriptWatchdog::disarm(quint64 ticket)
{
    std::lock_guard lock(m_mutex);
    Stop stop = Stop::None;
    // An unknown or already removed ticket leaves None.
    std::erase_if(m_entries, [ticket, &stop](const Entry& e) {
        if (e.ticket != ticket)
            return false;
        stop = e.stop;
        return true;
    });
    return stop;
}

void ScriptWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        auto wakeAt = std::chrono::steady_clock::time_point::max();
        bool watchMemory = false;
        for (const Entry& e : m_entries) {
            // Stopped entries are skipped so that a passed deadline cannot make the loop spin.
            if (e.stop != Stop::None)
                continue;
            wakeAt = std::min(wakeAt, e.deadline);
            watchMemory = watchMemory || e.memoryLimit > 0;
        }
        if (watchMemory)
            wakeAt = std::min(wakeAt, std::chrono::steady_clock::now() + MemoryCheckInterval);
        if (wakeAt == std::chrono::steady_clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, wakeAt);
        if (m_stop)
            break;

        qint64 resident = -1;
        if (watchMemory) {
            // Read without the lock: arm() and disarm() need not wait for it.
            lock.unlock();
            resident = ProcessMemory::residentBytes();
            lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        // Interrupting under the lock: disarm() cannot return while it happens.
        for (Entry& e : m_entries) {
            if (e.stop != Stop::None)
                continue;
            if (e.deadline <= now)
                e.stop = Stop::Time;
            else if (e.memoryLimit > 0 && resident > e.memoryLimit)
                e.stop = Stop::Memory;
            else
                continue;
            e.engine->setInterrupted(true);
        }
    }
}
