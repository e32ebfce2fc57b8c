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
        if (gap.position >= e->position)
            unstored += gap.count;
    }
    if (e->position < front)
        return {front, front - e->position + unstored};
    return {e->position, unstored};
}

void ReaderCursors::addGap(qint64 position, qint64 count)
{
    if (count <= 0 || m_entries.empty())
        return;
    if (!m_gaps.empty() && m_gaps.back().position == position) {
        m_gaps.back().count += count;
        return;
    }
    if (m_gaps.size() >= MaxGaps) {
        m_gaps[1].count += m_gaps[0].count;
        m_gaps.erase(m_gaps.begin());
    }
    m_gaps.push_back({position, count});
}

void ReaderCursors::dropPassedGaps()
{
    if (m_gaps.empty())
        return;
    if (m_entries.empty()) {
        m_gaps.clear();
        return;
    }
    qint64 lowest = m_entries.front().position;
    for (const Entry& e : m_entries)
        lowest = std::min(lowest, e.position);
    // A reader at `position` has taken every item before it: gaps before that are behind all readers.
    const auto passed = std::find_if(m_gaps.begin(), m_gaps.end(), [lowest](const Gap& g) { return g.position >= lowest; });
    m_gaps.erase(m_gaps.begin(), passed);
}

void ReaderCursors::advance(Reader reader, qint64 position, qint64 nowMs)
{
    bool known = false;
    for (Entry& e : m_entries) {
        if (e.reader == reader) {
            e.position = position;
            e.lastTakeMs = nowMs;
            e.active = true;
            known = true;
            break;
        }
    }
    if (!known)
        m_entries.push_back({reader, position, nowMs, true});
    dropPassedGaps();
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
            dropPassedGaps();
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
    dropPassedGaps();
    return known;
}

int ReaderCursors::activeCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.active; }));
}
