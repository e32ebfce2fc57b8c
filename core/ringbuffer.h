#pragma once

#include <QList>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

// Bounded history that keeps the newest values. Appending never copies the
// history (unlike a QList that a reader still shares, which detaches on the
// next append); readers get a fresh QList copy instead. Storage comes in
// fixed-size chunks allocated when the ring first reaches them, so a long
// storage time costs memory only once data fills it, and growing never moves
// what is stored (a doubling vector would copy every channel's history on the
// same block). Not thread-safe: the owning core serialises every call under
// its data lock.
template <typename T>
class RingBuffer
{
public:
    static constexpr int ChunkBits = 13;
    static constexpr int ChunkSize = 1 << ChunkBits;

    explicit RingBuffer(int capacity = 0) { setCapacity(capacity); }
    RingBuffer(const RingBuffer& other) { *this = other; }
    RingBuffer& operator=(const RingBuffer& other)
    {
        if (this != &other) {
            reset(other.m_cap);
            const QList<T> values = other.toList();
            append(values);
        }
        return *this;
    }
    RingBuffer(RingBuffer&&) noexcept = default;
    RingBuffer& operator=(RingBuffer&&) noexcept = default;

    int capacity() const { return m_cap; }
    // Bytes of the chunks allocated now: a smaller capacity gives chunks back.
    qsizetype allocatedBytes() const
    {
        qsizetype held = 0;
        for (size_t i = 0; i < m_chunks.size(); ++i)
            if (m_chunks[i])
                held += std::min(ChunkSize, m_cap - int(i << ChunkBits));
        return held * qsizetype(sizeof(T));
    }
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // Changing the capacity keeps the newest values that still fit.
    void setCapacity(int capacity)
    {
        capacity = std::max(capacity, 0);
        if (capacity == m_cap)
            return;
        QList<T> keep = toList();
        if (keep.size() > capacity)
            keep.remove(0, keep.size() - capacity);
        reset(capacity);
        append(keep);
    }

    void clear()
    {
        m_head = 0;
        m_count = 0;
        // Release what the slots refer to (shared lists); plain values stay.
        if constexpr (!std::is_trivially_copyable_v<T>)
            for (auto& chunk : m_chunks)
                chunk.reset();
    }

    void append(const T& value)
    {
        if (m_cap == 0)
            return;
        if (m_count < m_cap) {
            slotForWrite((m_head + m_count) % m_cap) = value;
            ++m_count;
        } else {
            slotForWrite(m_head) = value;
            m_head = (m_head + 1) % m_cap;
        }
    }

    void append(const T* values, qsizetype n)
    {
        if (m_cap == 0 || n <= 0)
            return;
        // Only the newest `cap` of a long run can survive.
        if (n > m_cap) {
            values += n - m_cap;
            n = m_cap;
        }
        // Copy in runs that end at a chunk's end or the ring's end, whichever
        // comes first; when full, the run overwrites the oldest values.
        int pos = (m_head + m_count) % m_cap;
        qsizetype left = n;
        while (left > 0) {
            const int run = int(std::min<qsizetype>({left, ChunkSize - (pos & (ChunkSize - 1)), m_cap - pos}));
            std::copy(values, values + run, &slotForWrite(pos));
            values += run;
            left -= run;
            pos += run;
            if (pos == m_cap)
                pos = 0;
        }
        const qsizetype overflow = qsizetype(m_count) + n - m_cap;
        if (overflow > 0) {
            m_head = int((m_head + overflow) % m_cap);
            m_count = m_cap;
        } else {
            m_count += int(n);
        }
    }

    void append(const QList<T>& values) { append(values.constData(), values.size()); }

    // Oldest first.
    const T& at(int i) const { return slot((m_head + i) % m_cap); }
    const T& first() const { return at(0); }
    const T& last() const { return at(m_count - 1); }

    void removeFirst()
    {
        if (m_count == 0)
            return;
        slotForWrite(m_head) = T();
        m_head = (m_head + 1) % m_cap;
        --m_count;
    }

    QList<T> toList() const
    {
        QList<T> out;
        if (m_count == 0)
            return out;
        out.resize(m_count);
        T* dst = out.data();
        // Copy chunk by chunk: contiguous runs inside one chunk.
        int pos = m_head;
        int left = m_count;
        while (left > 0) {
            const int inChunk = ChunkSize - (pos & (ChunkSize - 1));
            const int toWrap = m_cap - pos;
            const int run = std::min({left, inChunk, toWrap});
            const T* src = &slot(pos);
            std::copy(src, src + run, dst);
            dst += run;
            left -= run;
            pos = (pos + run) % m_cap;
        }
        return out;
    }

    // What a grab returns: everything, oldest first, and the buffer emptied.
    QList<T> takeAll()
    {
        QList<T> out = toList();
        clear();
        return out;
    }

private:
    void reset(int capacity)
    {
        m_chunks.clear();
        m_chunks.resize(size_t((capacity + ChunkSize - 1) / ChunkSize));
        m_cap = capacity;
        m_head = 0;
        m_count = 0;
    }

    const T& slot(int pos) const { return m_chunks[size_t(pos >> ChunkBits)][pos & (ChunkSize - 1)]; }

    T& slotForWrite(int pos)
    {
        const int index = pos >> ChunkBits;
        auto& chunk = m_chunks[size_t(index)];
        // Plain values are left unset: a slot is always written before it is
        // read, and zeroing a fresh chunk would only touch its pages twice.
        if (!chunk)
            chunk.reset(new T[size_t(std::min(ChunkSize, m_cap - (index << ChunkBits)))]);
        return chunk[pos & (ChunkSize - 1)];
    }

    std::vector<std::unique_ptr<T[]>> m_chunks;
    int m_cap = 0;
    int m_head = 0;
    int m_count = 0;
};
