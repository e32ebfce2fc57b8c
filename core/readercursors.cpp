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
    qint64 unstored = 0;
    for (const Gap& gap : m_gaps) {
        if (gap.number > e->toldGaps)
            unstored += gap.count;
    }
    if (e->position < front)
        return {front, front - e->position + unstored};
    return {e->position, unstored};
}

void ReaderCursors::addMissed(qint64 count)
{
    if (count <= 0 || m_entries.empty())
        return;
    if (m_gapOpen && !m_gaps.empty() && m_gaps.back().number == m_lastGap) {
        m_gaps.back().count += count;
        return;
    }
    if (m_gaps.size() >= MaxGaps) {
        m_gaps[1].count += m_gaps[0].count;
        m_gaps.erase(m_gaps.begin());
    }
    m_gaps.push_back({++m_lastGap, count});
    m_gapOpen = true;
}

void ReaderCursors::dropToldGaps()
{
    if (m_gaps.empty())
        return;
    if (m_entries.empty()) {
        m_gaps.clear();
        return;
    }
    quint64 told = m_entries.front().toldGaps;
    for (const Entry& e : m_entries)
        told = std::min(told, e.toldGaps);
    const auto untold = std::find_if(m_gaps.begin(), m_gaps.end(), [told](const Gap& g) { return g.number > told; });
    m_gaps.erase(m_gaps.begin(), untold);
}

void ReaderCursors::advance(Reader reader, qint64 position, qint64 nowMs)
{
    // What goes by unstored from now on is news to this reader.
    m_gapOpen = false;
    bool known = false;
    for (Entry& e : m_entries) {
        if (e.reader == reader) {
            e.position = position;
            e.lastTakeMs = nowMs;
            e.active = true;
            e.toldGaps = m_lastGap;
            known = true;
            break;
        }
    }
    if (!known)
        m_entries.push_back({reader, position, nowMs, true, m_lastGap});
    dropToldGaps();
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
            dropToldGaps();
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
    dropToldGaps();
    return known;
}

int ReaderCursors::activeCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.active; }));
}
