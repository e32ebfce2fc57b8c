#pragma once

#include "standartrhythmsample.h"

#include <QList>
#include <QObject>
#include <QString>

// A user-defined index. It declares which input it consumes; the processing core
// offers it that input and stores the result under name(). Created by the
// application shell, run on the thread of the core that holds it.
class CustomBCIAlgorithm : public QObject
{
    Q_OBJECT
public:
    enum CustomBCIAlgorithm_DataType {
        DataType_Data = 0,     // the block's filtered channel samples
        DataType_Spectrum = 1, // the channels' spectra of a window
        DataType_Rhythms = 2,  // the channels' standard rhythm samples of a window
        DataType_Results = 3,  // the values of the other algorithms
    };
    Q_ENUM(CustomBCIAlgorithm_DataType)

    explicit CustomBCIAlgorithm(QObject* parent = nullptr);

    virtual QString name() const = 0;
    virtual QString color() const = 0;
    virtual CustomBCIAlgorithm_DataType dataType() const = 0;
    virtual void updateChannelInfo(const QList<QString>& channelNames);

    // Each returns 0.0 unless dataType() names its kind of input.
    double processData(const QList<QList<float>>& blocks);
    double processSpectrumData(const QList<QList<float>>& spectra, float binWidth);
    double processRhythms(const QList<StandartRhythmSample>& samples);
    // For DataType_Results: run once per processed window, after the algorithms
    // whose values the index reads have stored theirs.
    double processResults();

    void setMinMax(double min, double max);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    void setVisibleToControl(bool visible) { m_visibleToControl = visible; }
    bool visibleToControl() const { return m_visibleToControl; }
    QList<QString> channelNames() const { return m_channelNames; }

protected:
    virtual double internalProcessData(const QList<QList<float>>& blocks);
    virtual double internalProcessSpectrum(const QList<QList<float>>& spectra, float binWidth);
    virtual double internalProcessRhythms(const QList<StandartRhythmSample>& samples);

    bool m_visibleToControl = true;
    double m_maximum = -1.0; // clamping applies only when maximum > minimum
    double m_minimum = 0.0;
    QList<QString> m_channelNames;
};
