#include "fakeclock.h"

#include "monotonicclock.h"

FakeClock::FakeClock(qint64 startMs)
    : m_now(std::make_shared<std::atomic<qint64>>(startMs))
{
    // The source holds its own reference, so a device thread that reads the clock
    // during tear-down never touches a destroyed counter.
    MonotonicClock::setSource([now = m_now] { return now->load(); });
}

FakeClock::~FakeClock()
{
    MonotonicClock::resetSource();
}

qint64 FakeClock::now() const
{
    return m_now->load();
}

void FakeClock::set(qint64 ms)
{
    m_now->store(ms);
}

void FakeClock::advance(qint64 ms)
{
    m_now->fetch_add(ms);
}
