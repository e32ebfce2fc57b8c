#pragma once

#include <QList>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

// First-in first-out store of plain values in fixed-size chunks. Chunks that
// reads or drops empty are kept and reused, so once the store has held its
// most values pushing allocates nothing, wherever the values fall across chunk
// boundaries. It keeps the chunks its fullest moment took plus one, instead of
// a doubling list's growth slack. Not thread-safe.
template <typename T>
class ChunkFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "values are copied as plain memory");

public:
    static constexpr qsizetype ChunkSize = qsizetype(1) << 14;

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    void push(const T& value) { push(&value, 1); }

    void push(const T* values, qsizetype n)
    {
        if (m_size + n > m_peak) {
            m_peak = m_size + n;
            growFor(m_peak);
        }
        while (n > 0) {
            const qsizetype pos = m_head + m_size;
            const size_t chunk = size_t(pos / ChunkSize);
            if (chunk == m_chunks.size())
                m_chunks.push_back(takeChunk());
            const qsizetype offset = pos % ChunkSize;
            const qsizetype run = std::min(n, ChunkSize - offset);
            std::copy(values, values + run, m_chunks[chunk].get() + offset);
            values += run;
            n -= run;
            m_size += run;
        }
    }

    // The i-th value from the front.
    const T& at(qsizetype i) const
    {
        const qsizetype pos = m_head + i;
        return m_chunks[size_t(pos / ChunkSize)][pos % ChunkSize];
    }
    T& back()
    {
        const qsizetype pos = m_head + m_size - 1;
        return m_chunks[size_t(pos / ChunkSize)][pos % ChunkSize];
    }

    // Copies n values from the i-th on, in runs inside chunks.
    void copy(qsizetype i, qsizetype n, T* out) const
    {
        qsizetype pos = m_head + i;
        while (n > 0) {
            const qsizetype offset = pos % ChunkSize;
            const qsizetype run = std::min(n, ChunkSize - offset);
            const T* src = m_chunks[size_t(pos / ChunkSize)].get() + offset;
            out = std::copy(src, src + run, out);
            pos += run;
            n -= run;
        }
    }

    void pop(qsizetype n)
    {
        n = std::min(n, m_size);
        m_head += n;
        m_size -= n;
        if (m_size == 0) {
            clear();
            return;
        }
        const qsizetype emptied = m_head / ChunkSize;
        if (emptied > 0) {
            for (qsizetype c = 0; c < emptied; ++c)
                m_spare.push_back(std::move(m_chunks[size_t(c)]));
            m_chunks.erase(m_chunks.begin(), m_chunks.begin() + emptied);
            m_head -= emptied * ChunkSize;
        }
    }

    void clear()
    {
        for (auto& chunk : m_chunks)
            m_spare.push_back(std::move(chunk));
        m_chunks.clear();
        m_head = 0;
        m_size = 0;
    }

    // Frees the kept chunks too.
    void release()
    {
        clear();
        m_spare.clear();
        m_spare.shrink_to_fit();
        m_peak = 0;
    }

    // Frees kept chunks beyond `keep`: what a passing peak took is given back.
    void releaseSpare(size_t keep)
    {
        while (m_spare.size() > keep)
            m_spare.pop_back();
        const qsizetype chunks = chunkCount();
        m_peak = std::min(m_peak, chunks > 0 ? (chunks - 1) * ChunkSize : 0);
    }

    // Chunks allocated, in use or kept: the store's memory in chunks.
    qsizetype chunkCount() const { return qsizetype(m_chunks.size() + m_spare.size()); }

private:
    // The store holds more values than ever: it takes chunks for that many
    // values starting anywhere in their first chunk, so that holding as many
    // again, however they fall across chunk boundaries, finds its chunks kept.
    void growFor(qsizetype values)
    {
        const size_t wanted = size_t((values + ChunkSize - 1) / ChunkSize) + 1;
        // Chunks move between the two lists; neither list grows later. Room
        // for twice as many at least, so a store that keeps growing does not
        // copy its lists for every chunk.
        for (auto* list : {&m_chunks, &m_spare})
            if (list->capacity() < wanted)
                list->reserve(std::max(wanted, 2 * list->capacity()));
        while (m_chunks.size() + m_spare.size() < wanted)
            m_spare.push_back(std::unique_ptr<T[]>(new T[size_t(ChunkSize)]));
    }

    std::unique_ptr<T[]> takeChunk()
    {
        if (m_spare.empty())
            return std::unique_ptr<T[]>(new T[size_t(ChunkSize)]);
        std::unique_ptr<T[]> chunk = std::move(m_spare.back());
        m_spare.pop_back();
        return chunk;
    }

    std::vector<std::unique_ptr<T[]>> m_chunks; // front first
    std::vector<std::unique_ptr<T[]>> m_spare;
    qsizetype m_head = 0; // offset of the front value in the first chunk
    qsizetype m_size = 0;
    // The most values held since the chunks were last given back; the chunks
    // (in use and kept) hold that many wherever they start.
    qsizetype m_peak = 0;
};

// A bounded history of records, each a tag (a time stamp, say) and a few runs
// of values (one per channel, say), kept in chunk stores: storing a record
// allocates nothing in steady state, unlike a list of lists. Readers get
// fresh lists. Not thread-safe.
template <typename T, typename Tag>
class RecordHistory
{
public:
    qsizetype size() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }
    const Tag& frontTag() const { return m_records.at(0).tag; }

    void beginRecord(const Tag& tag) { m_records.push(Record{tag, 0}); }
    // Adds a run to the record begun last.
    void addPart(const T* values, qsizetype n)
    {
        m_lengths.push(n);
        m_values.push(values, n);
        ++m_records.back().parts;
    }

    void popFront()
    {
        if (m_records.isEmpty())
            return;
        const int parts = m_records.at(0).parts;
        qsizetype values = 0;
        for (int p = 0; p < parts; ++p)
            values += m_lengths.at(p);
        m_records.pop(1);
        m_lengths.pop(parts);
        m_values.pop(values);
    }

    void clear()
    {
        m_records.clear();
        m_lengths.clear();
        m_values.clear();
    }

    void release()
    {
        m_records.release();
        m_lengths.release();
        m_values.release();
    }

    void releaseSpare(size_t keep)
    {
        m_records.releaseSpare(keep);
        m_lengths.releaseSpare(keep);
        m_values.releaseSpare(keep);
    }

    qsizetype chunkCount() const
    {
        return m_records.chunkCount() + m_lengths.chunkCount() + m_values.chunkCount();
    }

    // Calls f(tag, parts) for every record, oldest first; parts is a fresh
    // QList<QList<T>>.
    template <typename F>
    void forEach(F f) const
    {
        forEachFrom(0, f);
    }

    // As forEach, from the record `first` (0: the oldest) on.
    template <typename F>
    void forEachFrom(qsizetype first, F f) const
    {
        qsizetype part = 0;
        qsizetype value = 0;
        for (qsizetype r = 0; r < first && r < m_records.size(); ++r) {
            for (int p = 0; p < m_records.at(r).parts; ++p, ++part)
                value += m_lengths.at(part);
        }
        for (qsizetype r = std::max<qsizetype>(first, 0); r < m_records.size(); ++r) {
            const Record& record = m_records.at(r);
            QList<QList<T>> parts;
            parts.reserve(record.parts);
            for (int p = 0; p < record.parts; ++p, ++part) {
                const qsizetype n = m_lengths.at(part);
                QList<T> run(n);
                m_values.copy(value, n, run.data());
                value += n;
                parts.append(std::move(run));
            }
            f(record.tag, std::move(parts));
        }
    }

private:
    struct Record
    {
        Tag tag;
        int parts;
    };
    ChunkFifo<Record> m_records;
    ChunkFifo<qsizetype> m_lengths;
    ChunkFifo<T> m_values;
};
