#pragma once

#include <QList>

#include <algorithm>
#include <type_traits>
#include <vector>

// Bounded history that keeps the newest values. Appending never copies the
// whole history (unlike a QList that a reader still shares, which detaches on
// the next append); readers get a fresh QList copy instead. Not thread-safe:
// the owning core serialises every call under its data lock.
template <typename T>
class RingBuffer
{
public:
    explicit RingBuffer(int capacity = 0) { setCapacity(capacity); }

    int capacity() const { return int(m_store.size()); }
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // Changing the capacity keeps the newest values that still fit.
    void setCapacity(int capacity)
    {
        capacity = std::max(capacity, 0);
        if (capacity == int(m_store.size()))
            return;
        std::vector<T> next(static_cast<size_t>(capacity));
        const int keep = std::min(m_count, capacity);
        for (int i = 0; i < keep; ++i)
            next[size_t(i)] = std::move(at(m_count - keep + i));
        m_store.swap(next);
        m_head = 0;
        m_count = keep;
    }

    void clear()
    {
        m_head = 0;
        m_count = 0;
        // Drop what the slots refer to (shared lists), keep the storage.
        if constexpr (!std::is_trivially_copyable_v<T>)
            std::fill(m_store.begin(), m_store.end(), T());
    }

    void append(const T& value)
    {
        const int cap = capacity();
        if (cap == 0)
            return;
        const int tail = (m_head + m_count) % cap;
        m_store[size_t(tail)] = value;
        if (m_count < cap)
            ++m_count;
        else
            m_head = (m_head + 1) % cap;
    }

    void append(const T* values, qsizetype n)
    {
        const int cap = capacity();
        if (cap == 0 || n <= 0)
            return;
        // Only the newest `cap` of a long run can survive.
        if (n > cap) {
            values += n - cap;
            n = cap;
        }
        for (qsizetype i = 0; i < n; ++i)
            append(values[i]);
    }

    void append(const QList<T>& values) { append(values.constData(), values.size()); }

    // Oldest first.
    const T& at(int i) const { return m_store[size_t((m_head + i) % capacity())]; }
    T& at(int i) { return m_store[size_t((m_head + i) % capacity())]; }
    const T& first() const { return at(0); }
    const T& last() const { return at(m_count - 1); }

    void removeFirst()
    {
        if (m_count == 0)
            return;
        m_store[size_t(m_head)] = T();
        m_head = (m_head + 1) % capacity();
        --m_count;
    }

    QList<T> toList() const
    {
        QList<T> out;
        if (m_count == 0)
            return out;
        out.resize(m_count);
        const int firstRun = std::min(m_count, capacity() - m_head);
        T* dst = out.data();
        std::copy(m_store.begin() + m_head, m_store.begin() + m_head + firstRun, dst);
        std::copy(m_store.begin(), m_store.begin() + (m_count - firstRun), dst + firstRun);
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
    std::vector<T> m_store;
    int m_head = 0;
    int m_count = 0;
};
