#pragma once

#include "rhythmnormsample.h"
#include "standartrhythmsample.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// What one block produced: handed out by the pipeline and travelling in the
// queued newDudedeDataResult signal.
struct DudedeDataResult
{
    QList<QList<float>> filteredData;
    QList<int> signalQuality;
    bool hasSpectrum = false;
    QList<QList<float>> spectrum;
    bool hasRhythms = false;
    QList<QMap<QString, float>> rhythms;
    bool hasMeditation = false;
    RhythmNormSample meditation;
    bool hasConcentration = false;
    RhythmNormSample concentration;
};

// One element of the spectrum history: every channel's spectrum at one time.
struct TimestampedData
{
    TimestampedData() = default;
    TimestampedData(qint64 time, QList<QList<float>> spectra)
        : timestamp(time)
        , data(std::move(spectra))
    {
    }

    qint64 timestamp = 0;
    QList<QList<float>> data;
};

Q_DECLARE_METATYPE(DudedeDataResult)
