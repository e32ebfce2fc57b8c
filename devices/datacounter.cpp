/*
 * Keeps one timestamped entry per frame and prunes entries older than m_intervalMs on each
 * addFrame. When asked, it derives the rate from the entries still inside the window.
 */
#include "datacounter.h"

#include "monotonicclock.h"

DataCounter::DataCounter(int intervalMs)
    : m_intervalMs(intervalMs)
{
}

void DataCounter::addFrame(int samples)
{
    if (samples < 1)
        return;
    const qint64 now = MonotonicClock::nowMs();
    m_lastDataTimestamp = now;
    m_packets += samples;
    const qint64 windowStart = now - m_intervalMs;
    qsizetype expired = 0;
    // Entries are appended in clock order, so the expired ones form a prefix that is removed in
    // one call.
    while (expired < m_entries.size() && m_entries.at(expired).timestamp < windowStart)
        ++expired;
    m_entries.remove(0, expired);
    m_entries.append({now, samples});
}

double DataCounter::dataRate() const
{
    const qint64 now = MonotonicClock::nowMs();
    const qint64 windowStart = now - m_intervalMs;
    qint64 sum = 0;
    qint64 first = 0;
    bool any = false;
    for (const Entry& e : m_entries) {
        if (e.timestamp < windowStart)
            continue;
        if (!any) {
            first = e.timestamp;
            any = true;
        }
        sum += e.samples;
    }
    // All counted samples within the current millisecond give no measurable span;
    // the rate is unknown then, not infinite.
    if (!any || now - first <= 0)
        return 0.0;
    // Example with a 3000 ms window: 25 samples at 1000 and 25 at 1100, read at 1200, give 50 *
    // 1000 / 200 = 250 per second.
    return double(sum) * 1000.0 / double(now - first);
}

void DataCounter::reset(int interval)
{
    m_packets = 0;
    m_entries.clear();
    // Silence is measured from the reset, not from the last frame counted before it.
    m_lastDataTimestamp = MonotonicClock::nowMs();
    if (interval > 0)
        m_intervalMs = interval;
}

void DataCounter::updateTime()
{
    m_lastDataTimestamp = MonotonicClock::nowMs();
}
