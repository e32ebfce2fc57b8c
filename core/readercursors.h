#pragma once

#include <QtGlobal>

#include <vector>

// Where each reader of one shared take-and-clear store stands. Positions are
// absolute item numbers (they only grow, so a position stays meaningful while
// the store drops items in front of it). A reader appears at its first take;
// one that has not taken for idleMs stops holding items back (it no longer
// counts for what the store may drop) but keeps its position, so that when
// it comes back it is told how much it missed; after forgetMs, or when
// released, it is gone. Items that went by without entering the store (grab
// mode off) are a gap: every reader known while they went by is told of it
// by its next take (it lies after all that reader had taken). Bounded by the
// number of readers (and MaxGaps), not by time.
// Not thread-safe: the owning store runs under its owner's lock.
class ReaderCursors
{
public:
    using Reader = quint64;
    static constexpr qint64 DefaultIdleMs = 30'000;
    static constexpr qint64 DefaultForgetMs = 600'000;
    // Gaps kept for readers not yet told; past it the two oldest become one
    // (a reader told of the first is told of both: it never hears of less
    // than it missed).
    static constexpr size_t MaxGaps = 64;

    struct Take
    {
        qint64 from = 0;    // first item to hand out
        qint64 skipped = 0; // items the reader lost since its last take
    };

    void setTimeouts(qint64 idleMs, qint64 forgetMs)
    {
        m_idleMs = idleMs;
        m_forgetMs = forgetMs;
    }

    // Where `reader` reads from while the store holds [front, ...): a known
    // reader at its own position (or at front, counting what it lost), a new
    // one at front.
    Take begin(Reader reader, qint64 front) const;
    // The reader has taken everything before `position`.
    void advance(Reader reader, qint64 position, qint64 nowMs);
    // Marks readers idle or forgets them by how long they have not taken,
    // and returns the lowest position of the readers still taking, or -1
    // when there is none (then only the store's own bound limits it).
    // *left is set when a reader went idle or was forgotten just now.
    qint64 lowestActive(qint64 nowMs, bool* left = nullptr);
    // False when the reader was not known.
    bool release(Reader reader);
    // `count` items went by unstored: they join the gap that is open (the
    // first opens one); every reader known now is told at its next take.
    void addMissed(qint64 count);
    // Items are stored again: the next that go by unstored are a new gap.
    void endGap() { m_gapOpen = false; }
    void clear()
    {
        m_entries.clear();
        m_gaps.clear();
        m_gapOpen = false;
    }

    int size() const { return int(m_entries.size()); }
    int activeCount() const;

private:
    struct Entry
    {
        Reader reader;
        qint64 position;
        qint64 lastTakeMs;
        bool active;
        quint64 toldGaps; // the number of the last gap it was told of (or that came before it)
    };
    struct Gap
    {
        quint64 number;
        qint64 count;
    };
    const Entry* find(Reader reader) const;
    // Forgets the gaps every known reader has been told of.
    void dropToldGaps();

    std::vector<Entry> m_entries;
    std::vector<Gap> m_gaps; // oldest first
    quint64 m_lastGap = 0;
    bool m_gapOpen = false;
    qint64 m_idleMs = DefaultIdleMs;
    qint64 m_forgetMs = DefaultForgetMs;
};
