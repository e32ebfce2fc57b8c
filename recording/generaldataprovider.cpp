/*
 * Turns the seconds-based reads into a start sample and a count and hands them to the subclass's
 * per-channel sample read. The all-channel read asks for each channel in turn with the same start
 * and count.
 */
#include "generaldataprovider.h"

#include <cmath>
#include <limits>

GeneralDataProvider::GeneralDataProvider(QObject* parent)
    : QObject(parent)
{
}

unsigned GeneralDataProvider::sampleAt(double rate, double seconds)
{
    // Truncation rounds toward zero: at 250 Hz, 1.999 s gives 499.75, so sample 499. Negative
    // times give 0, and times past the unsigned range clamp to its maximum.
    const double x = std::trunc(rate * seconds);
    if (!(x > 0.0)) // also NaN
        return 0;
    if (x >= double(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    return unsigned(x);
}

int GeneralDataProvider::sampleCount(double rate, double seconds)
{
    // A zero, negative or NaN duration gives -1, which the sample read takes as "to the end". A
    // positive duration under one sample gives 0, not the end: at 250 Hz, 0.003 s gives 0.75, so
    // 0.
    if (!(seconds > 0.0))
        return -1;
    const double x = std::trunc(rate * seconds);
    if (!(x > 0.0))
        return 0;
    if (x >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(x);
}

QList<float> GeneralDataProvider::getSingleChannelDataSeconds(unsigned channel, double startSeconds,
                                                              double durationSeconds)
{
    const double rate = getSamplingRate();
    return getSingleChannelDataSamples(channel, sampleAt(rate, startSeconds), sampleCount(rate, durationSeconds));
}

QList<QList<float>> GeneralDataProvider::getDataSeconds(double startSeconds, double durationSeconds)
{
    const double rate = getSamplingRate();
    return getDataSamples(sampleAt(rate, startSeconds), sampleCount(rate, durationSeconds));
}

QList<QList<float>> GeneralDataProvider::getDataSamples(unsigned startSample, int count)
{
    QList<QList<float>> channels;
    const int channelCount = getChannelCount();
    // The clamp keeps a negative count reported by a subclass from reaching reserve; the loop
    // below then runs zero times.
    channels.reserve(qMax(channelCount, 0));
    for (int channel = 0; channel < channelCount; ++channel)
        channels.append(getSingleChannelDataSamples(unsigned(channel), startSample, count));
    return channels;
}
