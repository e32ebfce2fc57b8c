#pragma once

#include <QList>

#include <algorithm>
#include <type_traits>
#include <vector>

// Bounded history that keeps the newest values. Appending never copies the
// whole history (unlike a QList that a reader still shares, which detaches on
// the next append); readers get a fresh QList copy instead. Storage grows with
// the values held up to the capacity, so a long storage time costs memory only
// once data fills it. Not thread-safe: the owning core serialises every call
// under its data lock.
template <typename T>
class RingBuffer
{
public:
    explicit RingBuffer(int capacity = 0) { setCapacity(capacity); }

    int capacity() const { return m_cap; }
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // Changing the capacity keeps the newest values that still fit.
    void setCapacity(int capacity)
    {
        capacity = std::max(capacity, 0);
        if (capacity == m_cap)
            return;
        linearize();
        if (m_count > capacity) {
            m_store.erase(m_store.begin(), m_store.begin() + (m_count - capacity));
            m_count = capacity;
        }
        if (capacity < m_cap)
            m_store.shrink_to_fit();
        m_cap = capacity;
    }

    void clear()
    {
        m_head = 0;
        m_count = 0;
        // Drop what the physical refer to (shared lists), keep the storage.
        if constexpr (!std::is_trivially_copyable_v<T>)
            std::fill(m_store.begin(), m_store.end(), T());
    }

    void append(const T& value)
    {
        if (m_cap == 0)
            return;
        const int physical = int(m_store.size());
        if (m_count < physical) {
            m_store[size_t((m_head + m_count) % physical)] = value;
            ++m_count;
        } else if (physical < m_cap) {
            linearize();
            m_store.push_back(value);
            ++m_count;
        } else {
            m_store[size_t(m_head)] = value;
            m_head = (m_head + 1) % physical;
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
        for (qsizetype i = 0; i < n; ++i)
            append(values[i]);
    }

    void append(const QList<T>& values) { append(values.constData(), values.size()); }

    // Oldest first.
    const T& at(int i) const { return m_store[size_t((m_head + i) % int(m_store.size()))]; }
    T& at(int i) { return m_store[size_t((m_head + i) % int(m_store.size()))]; }
    const T& first() const { return at(0); }
    const T& last() const { return at(m_count - 1); }

    void removeFirst()
    {
        if (m_count == 0)
            return;
        m_store[size_t(m_head)] = T();
        m_head = (m_head + 1) % int(m_store.size());
        --m_count;
    }

    QList<T> toList() const
    {
        QList<T> out;
        if (m_count == 0)
            return out;
        out.resize(m_count);
        const int physical = int(m_store.size());
        const int firstRun = std::min(m_count, physical - m_head);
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
    // Puts the oldest value at slot 0 and drops the free physical after the last.
    void linearize()
    {
        if (m_head != 0)
            std::rotate(m_store.begin(), m_store.begin() + m_head, m_store.end());
        m_head = 0;
        m_store.resize(size_t(m_count));
    }

    std::vector<T> m_store;
    int m_cap = 0;
    int m_head = 0;
    int m_count = 0;
};
