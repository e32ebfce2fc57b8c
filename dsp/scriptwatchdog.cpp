#include "scriptwatchdog.h"

#include <QJSEngine>

#include <algorithm>

ScriptWatchdog& ScriptWatchdog::instance()
{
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

quint64 ScriptWatchdog::arm(QJSEngine* engine, std::chrono::milliseconds budget)
{
    quint64 ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        ticket = m_nextTicket++;
        m_entries.push_back({ticket, engine, std::chrono::steady_clock::now() + budget});
    }
    m_wake.notify_all();
    return ticket;
}

void ScriptWatchdog::disarm(quint64 ticket)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [ticket](const Entry& e) { return e.ticket == ticket; });
}

void ScriptWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_entries.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto earliest = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                                  return a.deadline < b.deadline;
                              })->deadline;
        m_wake.wait_until(lock, earliest);
        const auto now = std::chrono::steady_clock::now();
        // Interrupting under the lock: disarm() cannot return while it happens.
        std::erase_if(m_entries, [now](const Entry& e) {
            if (e.deadline > now)
                return false;
            e.engine->setInterrupted(true);
            return true;
        });
    }
}
