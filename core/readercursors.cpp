#include "readercursors.h"

#include <algorithm>

const ReaderCursors::Entry* ReaderCursors::find(Reader reader) const
{
    for (const Entry& e : m_entries)
        if (e.reader == reader)
            return &e;
    return nullptr;
}

ReaderCursors::Take ReaderCursors::begin(Reader reader, qint64 front) const
{
    const Entry* e = find(reader);
    if (!e)
        return {front, 0};
    if (e->position < front)
        return {front, front - e->position};
    return {e->position, 0};
}

void ReaderCursors::advance(Reader reader, qint64 position, qint64 nowMs)
{
    for (Entry& e : m_entries) {
        if (e.reader == reader) {
            e.position = position;
            e.lastTakeMs = nowMs;
            e.active = true;
            return;
        }
    }
    m_entries.push_back({reader, position, nowMs, true});
}

qint64 ReaderCursors::lowestActive(qint64 nowMs, bool* left)
{
    qint64 lowest = -1;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const qint64 idle = nowMs - it->lastTakeMs;
        if (idle > m_forgetMs) {
            if (left)
                *left = true;
            it = m_entries.erase(it);
            continue;
        }
        if (idle > m_idleMs && it->active) {
            it->active = false;
            if (left)
                *left = true;
        }
        if (it->active && (lowest < 0 || it->position < lowest))
            lowest = it->position;
        ++it;
    }
    return lowest;
}

bool ReaderCursors::release(Reader reader)
{
    const auto gone = std::remove_if(m_entries.begin(), m_entries.end(),
                                     [reader](const Entry& e) { return e.reader == reader; });
    const bool known = gone != m_entries.end();
    m_entries.erase(gone, m_entries.end());
    return known;
}

int ReaderCursors::activeCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.active; }));
}
