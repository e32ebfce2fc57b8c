#include "monotonicclock.h"

#include <QMutex>

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> g_overridden{false};
QMutex g_sourceMutex;
MonotonicClock::Source g_source;

} // namespace

qint64 MonotonicClock::nowMs()
{
    // The override is read under a lock only while a test has installed one, so the
    // production path stays a plain steady_clock read.
    if (g_overridden.load(std::memory_order_acquire)) {
        QMutexLocker lock(&g_sourceMutex);
        if (g_source)
            return g_source();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void MonotonicClock::setSource(Source source)
{
    QMutexLocker lock(&g_sourceMutex);
    g_source = std::move(source);
    g_overridden.store(bool(g_source), std::memory_order_release);
}

void MonotonicClock::resetSource()
{
    setSource({});
}
