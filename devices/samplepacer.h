#pragma once

#include <QtGlobal>

// Turns the monotonic clock into a number of samples due per timer tick for a
// virtual source: the samples due since the previous tick, with the fraction of a
// sample carried to the next one, so the average rate does not depend on timer
// jitter. The first tick after a restart only takes the time, and one tick never
// releases more than MaxCatchUpMs of samples, so a long pause, a suspended
// machine or a jump of a test clock cannot produce a giant block.
// Plain value type; used on the thread of its owner.
class SamplePacer
{
public:
    static constexpr qint64 MaxCatchUpMs = 1000;

    // Samples per second; a rate of 0 or below keeps the previous rate.
    void setRate(double samplesPerSecond);
    double rate() const { return m_samplesPerMs * 1000.0; }

    // The next due() only takes the time; the carried fraction is dropped.
    void restart();

    // Samples due since the previous call (0 on the first call after a restart).
    int due();

    bool isStarted() const { return m_started; }

private:
    double m_samplesPerMs = 0.0;
    double m_remainder = 0.0;
    qint64 m_lastTickMs = 0;
    bool m_started = false;
};
