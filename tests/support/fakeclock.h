#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

// Replaces MonotonicClock's source while it exists, so that pacing, rate counting
// and watchdogs see exactly the time a test sets. Create one per test function
// (or fixture) before the objects under test run, and let it go at the end:
// the destructor restores the steady clock.
class FakeClock
{
public:
    explicit FakeClock(qint64 startMs = 1000000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    qint64 now() const;
    void set(qint64 ms);
    void advance(qint64 ms);

private:
    std::shared_ptr<std::atomic<qint64>> m_now;
};
