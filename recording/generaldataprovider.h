#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// One interface over stored multichannel recordings: validity, rate, length,
// channel names and types, samples by sample index or by seconds, and the
// timed markers. Subclasses supply the sample-based reads; the seconds-based
// and all-channel reads are built on them here. Used from one thread.
class GeneralDataProvider : public QObject
{
    Q_OBJECT
public:
    explicit GeneralDataProvider(QObject* parent = nullptr);

    virtual bool isValid() = 0;
    virtual float getSamplingRate() = 0;
    virtual float getDurationSeconds() = 0;
    virtual int getDurationSamples() = 0;
    virtual int getChannelCount() = 0;
    virtual QList<QString> getChannelNames() = 0;
    virtual QList<QString> getChannelTypes() = 0;
    // A duration of 0 or less reads to the end.
    virtual QList<float> getSingleChannelDataSeconds(unsigned channel, double startSeconds, double durationSeconds);
    virtual QList<QList<float>> getDataSeconds(double startSeconds, double durationSeconds);
    // A negative count reads to the end.
    virtual QList<float> getSingleChannelDataSamples(unsigned channel, unsigned startSample, int count) = 0;
    virtual QList<QList<float>> getDataSamples(unsigned startSample, int count);
    // Seconds from the start of the recording to the marker's text.
    virtual QMap<double, QString> getMarkers() = 0;

protected:
    // Sample index of a time; negative, not finite or huge times are clamped
    // instead of wrapping around in the unsigned index.
    static unsigned sampleAt(double rate, double seconds);
    static int sampleCount(double rate, double seconds);
};
