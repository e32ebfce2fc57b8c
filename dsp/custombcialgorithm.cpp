#include "custombcialgorithm.h"

CustomBCIAlgorithm::CustomBCIAlgorithm(QObject* parent) : QObject(parent) {}

void CustomBCIAlgorithm::updateChannelInfo(const QList<QString>& channelNames)
{
    m_channelNames = channelNames;
}

double CustomBCIAlgorithm::processData(const QList<QList<float>>& blocks)
{
    return dataType() == DataType_Data ? internalProcessData(blocks) : 0.0;
}

double CustomBCIAlgorithm::processSpectrumData(const QList<QList<float>>& spectra, float binWidth)
{
    return dataType() == DataType_Spectrum ? internalProcessSpectrum(spectra, binWidth) : 0.0;
}

double CustomBCIAlgorithm::processRhythms(const QList<StandartRhythmSample>& samples)
{
    return dataType() == DataType_Rhythms ? internalProcessRhythms(samples) : 0.0;
}

double CustomBCIAlgorithm::processResults()
{
    if (dataType() != DataType_Results)
        return 0.0;
    // A results algorithm needs no input of its own; its evaluation is the
    // spectrum operation, which reads the other algorithms' values instead.
    return internalProcessSpectrum({}, 0.0f);
}

void CustomBCIAlgorithm::setMinMax(double min, double max)
{
    m_minimum = min;
    m_maximum = max;
}

double CustomBCIAlgorithm::internalProcessData(const QList<QList<float>>&)
{
    return 0.0;
}

double CustomBCIAlgorithm::internalProcessSpectrum(const QList<QList<float>>&, float)
{
    return 0.0;
}

double CustomBCIAlgorithm::internalProcessRhythms(const QList<StandartRhythmSample>&)
{
    return 0.0;
}
