#include "samplepacer.h"

#include "monotonicclock.h"

#include <cmath>

void SamplePacer::setRate(double samplesPerSecond)
{
    if (samplesPerSecond > 0.0)
        m_samplesPerMs = samplesPerSecond / 1000.0;
}

void SamplePacer::restart()
{
    m_started = false;
    m_remainder = 0.0;
}

int SamplePacer::due()
{
    const qint64 now = MonotonicClock::nowMs();
    if (!m_started) {
        m_started = true;
        m_lastTickMs = now;
        return 0;
    }
    qint64 elapsed = now - m_lastTickMs;
    m_lastTickMs = now;
    if (elapsed <= 0)
        return 0;
    if (elapsed > MaxCatchUpMs) {
        // The time beyond one second is skipped, not delivered late.
        elapsed = MaxCatchUpMs;
        m_remainder = 0.0;
    }
    const double x = double(elapsed) * m_samplesPerMs + m_remainder;
    const double whole = std::floor(x);
    m_remainder = x - whole;
    return int(whole);
}
