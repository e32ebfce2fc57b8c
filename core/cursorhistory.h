#pragma once

#include "readercursors.h"
#include "recordhistory.h"

#include <algorithm>

// One copy of a take-and-clear history of records (a time and a few runs of
// values, as RecordHistory keeps them) for any number of readers, each
// taking the records that arrived since its own last take. The owner bounds
// it (by count or by age) through popFront(); a reader whose records were
// dropped before it took them is told how many. Records every active reader
// has taken are dropped at once. Not thread-safe: the owning core calls it
// under its data lock.
template <typename T, typename Tag>
class CursorHistory
{
public:
    using Reader = ReaderCursors::Reader;
    static constexpr size_t KeptSpareChunks = 2;

    qsizetype size() const { return qsizetype(m_end - m_front); }
    bool isEmpty() const { return m_end == m_front; }
    const Tag& frontTag() const { return m_history.frontTag(); }
    qsizetype chunkCount() const { return m_history.chunkCount(); }
    ReaderCursors& cursors() { return m_cursors; }
    const ReaderCursors& cursors() const { return m_cursors; }

    void beginRecord(const Tag& tag)
    {
        m_cursors.endGap();
        m_history.beginRecord(tag);
        ++m_end;
    }
    // A record went by without being kept (grab mode off): the readers known
    // now are told at their next take.
    void skipRecord() { m_cursors.addMissed(1); }
    void addPart(const T* values, qsizetype n) { m_history.addPart(values, n); }

    void popFront()
    {
        if (isEmpty())
            return;
        m_history.popFront();
        ++m_front;
    }

    // Drops every record. Readers keep their positions: what they had not
    // taken counts in their next take's return, as any other loss does.
    void clear()
    {
        m_history.clear();
        m_front = m_end;
    }

    // Calls f(tag, parts) for every record `reader` has not taken yet,
    // oldest first (parts: fresh lists); returns how many records it lost
    // since its last take.
    template <typename F>
    qint64 take(Reader reader, qint64 nowMs, F f)
    {
        const ReaderCursors::Take at = m_cursors.begin(reader, m_front);
        m_history.forEachFrom(qsizetype(at.from - m_front), f);
        m_cursors.advance(reader, m_end, nowMs);
        dropTaken(nowMs);
        return at.skipped;
    }

    // Calls f(tag, parts) for every record held, taking nothing.
    template <typename F>
    void forEach(F f) const
    {
        m_history.forEach(f);
    }

    void release(Reader reader, qint64 nowMs)
    {
        if (m_cursors.release(reader))
            dropTaken(nowMs, true);
    }

private:
    // As CursorFifo's: emptied chunks are given back when a reader goes
    // idle or leaves.
    void dropTaken(qint64 nowMs, bool readerLeft = false)
    {
        bool left = readerLeft;
        const qint64 lowest = m_cursors.lowestActive(nowMs, &left);
        if (lowest >= m_end && !isEmpty()) {
            m_history.clear();
            m_front = m_end;
        }
        while (lowest >= 0 && m_front < lowest && !isEmpty())
            popFront();
        if (left)
            m_history.releaseSpare(KeptSpareChunks);
    }

    RecordHistory<T, Tag> m_history;
    ReaderCursors m_cursors;
    qint64 m_front = 0;
    qint64 m_end = 0;
};
