#pragma once

#include "readercursors.h"
#include "recordhistory.h"

#include <QList>

#include <algorithm>
#include <vector>

// One copy of a take-and-clear sample stream (one run of values per channel)
// for any number of readers, each taking what arrived since its own last
// take. The store keeps at most `capacity` values per channel; past that a
// slow reader loses its oldest values and is told how many. Values every
// active reader has taken are dropped at once, so with readers that keep up
// the store stays small; with none it fills to its capacity (what a first
// take then finds). Appending allocates nothing once the store has grown to
// its working size (emptied chunks are reused); the chunks a reader's lag
// took are given back when it goes idle or leaves. Not thread-safe: the
// owning core calls it under its data lock.
template <typename T>
class CursorFifo
{
public:
    using Reader = ReaderCursors::Reader;
    // Spare chunks a channel keeps when a reader leaves.
    static constexpr size_t KeptSpareChunks = 2;

    // Drops what is held and goes on with `channels` channels. Readers keep
    // their positions, so what they had not taken yet counts in their next
    // take's `skipped`, as any other loss does.
    void reset(int channels)
    {
        m_channels.clear();
        m_channels.resize(size_t(std::max(channels, 0)));
        m_front = m_end;
    }

    int channelCount() const { return int(m_channels.size()); }
    // Values per channel held.
    qsizetype size() const { return qsizetype(m_end - m_front); }
    qsizetype capacity() const { return m_capacity; }
    // Chunks allocated over all channels (in use or kept for reuse).
    qsizetype chunkCount() const
    {
        qsizetype n = 0;
        for (const ChunkFifo<T>& c : m_channels)
            n += c.chunkCount();
        return n;
    }
    ReaderCursors& cursors() { return m_cursors; }
    const ReaderCursors& cursors() const { return m_cursors; }

    // A smaller capacity drops the oldest values at once and gives their
    // memory back (the store is booked at its new size).
    void setCapacity(qsizetype capacity)
    {
        const bool shrinks = capacity < m_capacity;
        m_capacity = std::max<qsizetype>(capacity, 0);
        dropTo(m_end - m_capacity);
        if (shrinks)
            for (ChunkFifo<T>& c : m_channels)
                c.releaseSpare(KeptSpareChunks);
    }

    // A block is appended channel by channel (the same n for each), then
    // committed once.
    void append(int channel, const T* values, qsizetype n)
    {
        if (m_capacity > 0 && size_t(channel) < m_channels.size())
            m_channels[size_t(channel)].push(values, n);
    }
    void commit(qsizetype n)
    {
        if (m_capacity <= 0 || m_channels.empty())
            return;
        m_cursors.endGap();
        m_end += n;
        dropTo(m_end - m_capacity);
    }
    // n values per channel went by without being appended (grab mode off):
    // the readers known now are told at their next take.
    void skip(qsizetype n) { m_cursors.addMissed(n); }

    // What `reader` has not taken yet, oldest first, one list per channel;
    // *skipped gets how many values per channel it lost since its last take.
    QList<QList<T>> take(Reader reader, qint64 nowMs, qint64* skipped = nullptr)
    {
        const ReaderCursors::Take at = m_cursors.begin(reader, m_front);
        const qsizetype n = qsizetype(m_end - at.from);
        const qsizetype offset = qsizetype(at.from - m_front);
        QList<QList<T>> out;
        out.reserve(qsizetype(m_channels.size()));
        for (const ChunkFifo<T>& channel : m_channels) {
            QList<T> values(n);
            channel.copy(offset, n, values.data());
            out.append(std::move(values));
        }
        if (skipped)
            *skipped = at.skipped;
        m_cursors.advance(reader, m_end, nowMs);
        dropTaken(nowMs);
        return out;
    }

    void release(Reader reader, qint64 nowMs)
    {
        if (m_cursors.release(reader))
            dropTaken(nowMs, true);
    }

private:
    // Drops what every active reader has taken. Emptied chunks are kept for
    // reuse (so appending allocates nothing while the readers' lag stays
    // within what the store held before) until a reader goes idle or leaves:
    // then what its lag took is given back.
    void dropTaken(qint64 nowMs, bool readerLeft = false)
    {
        bool left = readerLeft;
        const qint64 lowest = m_cursors.lowestActive(nowMs, &left);
        if (lowest >= 0)
            dropTo(lowest);
        if (left)
            for (ChunkFifo<T>& c : m_channels)
                c.releaseSpare(KeptSpareChunks);
    }

    void dropTo(qint64 front)
    {
        if (front <= m_front)
            return;
        front = std::min(front, m_end);
        for (ChunkFifo<T>& c : m_channels)
            c.pop(qsizetype(front - m_front));
        m_front = front;
    }

    std::vector<ChunkFifo<T>> m_channels;
    ReaderCursors m_cursors;
    qsizetype m_capacity = 0;
    // Absolute numbers of the first value held and of the next one to come.
    qint64 m_front = 0;
    qint64 m_end = 0;
};
