#pragma once

#include "custombcialgorithm.h"

#include <QList>
#include <QString>

// The share (percent) of a user-chosen band, edges included, in the spectra of the
// chosen channels, reduced over the channels by maximum, minimum or mean.
class CustomRhythmAlgorithm : public CustomBCIAlgorithm
{
    Q_OBJECT
public:
    enum CalculationMode { Calculate_Max = 0, Calculate_Min = 1, Calculate_Average = 2 };
    Q_ENUM(CalculationMode)

    CustomRhythmAlgorithm(QString name, QString color, double frequencyLow, double frequencyHigh, QString channels,
                          CalculationMode mode, QObject* parent = nullptr);

    // A new algorithm without parent (the caller owns it), or null when the text is
    // not a rhythm object that keeps the rules.
    static CustomRhythmAlgorithm* fromJson(const QString& json);

    QString name() const override { return m_name; }
    QString color() const override { return m_color; }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Spectrum; }
    // Resolves the channel selection: numbers directly, other parts by name.
    void updateChannelInfo(const QList<QString>& channelNames) override;

    double frequencyLow() const { return m_frequencyLow; }
    double frequencyHigh() const { return m_frequencyHigh; }
    QString channels() const { return m_channels; }
    QList<int> channelIndexes() const { return m_channelIndexes; }
    CalculationMode mode() const { return m_mode; }

protected:
    double internalProcessSpectrum(const QList<QList<float>>& spectra, float binWidth) override;

private:
    QString m_name;
    double m_frequencyLow = 0.0;
    double m_frequencyHigh = 0.0;
    QString m_color = QStringLiteral("#F00");
    QString m_channels;
    QList<int> m_channelIndexes;
    CalculationMode m_mode = Calculate_Average;
};
