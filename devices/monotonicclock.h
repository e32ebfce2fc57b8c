#pragma once

#include <QtGlobal>

#include <functional>

// The one clock that paces devices, measures their data rate and drives their
// watchdogs. It never runs backwards (wall-clock changes do not reach it), and
// tests replace its source so that time-dependent behaviour is exact without
// sleeping. Readable from every thread; replace the source only while no device
// runs (test set-up and tear-down).
class MonotonicClock
{
public:
    using Source = std::function<qint64()>;

    // Milliseconds on a monotonic scale with an arbitrary origin.
    static qint64 nowMs();

    // Replaces the time source; an empty function restores the steady clock.
    static void setSource(Source source);
    static void resetSource();
};
