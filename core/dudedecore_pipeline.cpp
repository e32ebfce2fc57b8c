// Analysis set-up (spectra, indexes, algorithms), the readers of the latest
// values, and the facade of the block pipeline and of the histories.
#include "dudedecore.h"

#include "abstractfilter.h"
#include "custombcialgorithm.h"
#include "edfwriter.h"
#include "kvdwriter.h"
#include "spectrumanalyzer.h"

#include <QDebug>

#include <cmath>

int DudedeCore::signalQualityFromPower(float p)
{
    if (p < 10.0f)
        return int(double(p) / 0.1);
    if (p <= 30.0f)
        return 100;
    const double q = (1.0 - (double(std::min(p, 50.0f)) - 30.0) / 20.0) * 100.0;
    return q < 0.0 ? 0 : int(q);
}

void DudedeCore::appendAndCropDataVector(QList<float>& buffer, const QList<float>& samples, int cap)
{
    if (cap <= 0) {
        buffer.clear();
        return;
    }
    buffer.append(samples);
    if (buffer.size() > cap)
        buffer.remove(0, buffer.size() - cap);
}

DudedeDataResult DudedeCore::addData(const QList<float>& data)
{
    return pipeline.addData(data);
}

DudedeDataResult DudedeCore::addDataChannelWise(const QList<QList<float>>& block)
{
    return pipeline.addDataChannelWise(block);
}

// ---------------------------------------------------------------- set-up

bool DudedeCore::startSpectrumCalculation(float windowSeconds, float stepSeconds, float hanningPercent)
{
    QMutexLocker lock(dataMutex);
    createAnalyzers_locked(windowSeconds, stepSeconds, hanningPercent);
    return true;
}

void DudedeCore::clearAnalyzers_locked()
{
    qDeleteAll(analyzers);
    analyzers.clear();
}

void DudedeCore::createAnalyzers_locked(float windowSeconds, float stepSeconds, float hanningPercent)
{
    clearAnalyzers_locked();
    spectrumFrequencyStep = 0.0f;
    spectrumWindowSeconds = 0.0f;
    spectrumWindowStepSeconds = 0.0f;
    spectrumHanningPercent = 0.0f;
    const QStringList names = currentMontageChannelNames_locked();
    // One analyser per montage channel: the pipeline runs spectra only when
    // the counts agree.
    const int count = int(montage.size());
    static const struct { const char* name; float low; float high; } bands[] = {
        {"alpha", 8.0f, 14.0f}, {"beta", 14.0f, 35.0f}, {"theta", 4.0f, 8.0f},
        {"delta", 0.5f, 4.0f},  {"gamma", 35.0f, 50.0f}};
    for (int i = 0; i < count; ++i) {
        auto* analyzer = new SpectrumAnalyzer(nullptr);
        analyzer->setChannelName(names.value(i));
        for (const auto& b : bands)
            analyzer->addRhythm(QString::fromLatin1(b.name), b.low, b.high);
        analyzer->setDataFrequency(frequency);
        analyzer->setSmoothingWindowPercent(hanningPercent);
        analyzer->setWindowSize(windowSeconds);
        analyzer->setWindowStep(stepSeconds);
        analyzers.append(analyzer);
        spectrumFrequencyStep = analyzer->getFrequencyStep();
        spectrumWindowSeconds = windowSeconds;
        spectrumWindowStepSeconds = stepSeconds;
        spectrumHanningPercent = hanningPercent;
    }
    lastSpectrumParams = {windowSeconds, stepSeconds, hanningPercent};
    analyzerRate = frequency;
}

bool DudedeCore::startMetaIndexMetering(int index, QList<int> channels, float initLow, float initTop,
                                        float lowMin, float lowMax, float topMin, float topMax,
                                        int historySize, int historySizeLow, int historySizeTop,
                                        int smoothWindow, bool limitTo100)
{
    QMutexLocker lock(dataMutex);
    return startMetaIndexMetering_locked(index, std::move(channels), initLow, initTop, lowMin, lowMax,
                                         topMin, topMax, historySize, historySizeLow, historySizeTop,
                                         smoothWindow, limitTo100);
}

bool DudedeCore::startMetaIndexMetering(int index, const QString& channelNames, float initLow,
                                        float initTop, float lowMin, float lowMax, float topMin,
                                        float topMax, int historySize, int historySizeLow,
                                        int historySizeTop, int smoothWindow, bool limitTo100)
{
    QMutexLocker lock(dataMutex);
    QList<int> channels;
    for (const QString& part : channelNames.split(QLatin1Char(','))) {
        const int i = montageChannelIndex_locked(part);
        if (i >= 0)
            channels.append(i);
    }
    return startMetaIndexMetering_locked(index, channels, initLow, initTop, lowMin, lowMax, topMin,
                                         topMax, historySize, historySizeLow, historySizeTop,
                                         smoothWindow, limitTo100);
}

bool DudedeCore::startMetaIndexMetering_locked(int index, QList<int> channels, float initLow,
                                               float initTop, float lowMin, float lowMax, float topMin,
                                               float topMax, int historySize, int historySizeLow,
                                               int historySizeTop, int smoothWindow, bool limitTo100)
{
    if (index < 0 || index >= metaIndexes.size())
        return false;
    MetaIndex* meta = metaIndexes.at(index);
    meta->channels = std::move(channels);
    meta->init(initLow, initTop, lowMin, lowMax, historySizeLow, topMin, topMax, historySizeTop,
               historySize, smoothWindow, limitTo100);
    return true;
}

QList<int> DudedeCore::channelIndexesFromNameString(const QString& names)
{
    QMutexLocker lock(dataMutex);
    QList<int> out;
    for (const QString& part : names.split(QLatin1Char(','))) {
        const int i = montageChannelIndex_locked(part);
        if (i >= 0)
            out.append(i);
    }
    return out;
}

void DudedeCore::setMeditationRange(float min, float max)
{
    QMutexLocker lock(dataMutex);
    meditationMin = std::max(0.5f, min);
    meditationMax = std::max(float(meditationMin), max);
}

void DudedeCore::addCustomBCIAlgorithm(CustomBCIAlgorithm* algorithm)
{
    if (!algorithm)
        return;
    QMutexLocker lock(dataMutex);
    // Told the channel names in the same hold that adds it: a montage rebuilt
    // between a caller's own lookup and the add would leave it the old names.
    algorithm->updateChannelInfo(currentMontageChannelNames_locked());
    customAlgorithms.append(algorithm);
}

bool DudedeCore::removeCustomBCIAlgorithm(const QString& name)
{
    QMutexLocker intake(&intakeMutex);
    QMutexLocker lock(dataMutex);
    for (int i = 0; i < customAlgorithms.size(); ++i) {
        if (customAlgorithms.at(i)->name() == name) {
            customAlgorithms.removeAt(i);
            return true;
        }
    }
    return false;
}

void DudedeCore::clearCustomBCIAlgorithms()
{
    QMutexLocker intake(&intakeMutex);
    QMutexLocker lock(dataMutex);
    customAlgorithms.clear();
    m_customValues.clear();
}

// ---------------------------------------------------------------- readers

QList<int> DudedeCore::getSignalQuality()
{
    QMutexLocker lock(dataMutex);
    return signalQuality;
}

QList<QList<float>> DudedeCore::getLastSpectrum()
{
    QMutexLocker lock(dataMutex);
    return lastSpectrum_locked();
}

QList<QList<float>> DudedeCore::lastSpectrum_locked() const
{
    QList<QList<float>> out;
    out.reserve(analyzers.size());
    for (SpectrumAnalyzer* a : analyzers)
        out.append(a->getLastSpectrum());
    return out;
}

QList<float> DudedeCore::getCurrentSpectrumFrequencies()
{
    QMutexLocker lock(dataMutex);
    if (analyzers.isEmpty())
        return {1.0f};
    return analyzers.first()->getFrequencies();
}

QList<StandartRhythmSample> DudedeCore::getLastStandartRhythms()
{
    QMutexLocker lock(dataMutex);
    return lastRhythms;
}

RhythmNormSample DudedeCore::getLastMetaIndexResult(int index)
{
    QMutexLocker lock(dataMutex);
    if (index < 0 || index >= metaIndexes.size())
        return RhythmNormSample();
    return metaIndexes.at(index)->sample();
}

float DudedeCore::getCurrentMetaIndexLevel(int index)
{
    QMutexLocker lock(dataMutex);
    MetaIndex* meta = metaIndexes.value(index);
    return meta ? meta->getLastValue() : 0.0f;
}

// The histories and grab stores live in CoreHistories.

QList<QList<float>> DudedeCore::getRawDeviceData()
{
    return histories.getRawDeviceData();
}

QList<QList<float>> DudedeCore::getRawData()
{
    return histories.getRawData();
}

QList<QList<float>> DudedeCore::getFilteredData()
{
    return histories.getFilteredData();
}

QList<QList<float>> DudedeCore::grabFilteredData(Reader reader, qint64* skipped)
{
    return histories.grabFilteredData(reader, skipped);
}

QList<QList<float>> DudedeCore::grabOriginalData(Reader reader, qint64* skipped)
{
    return histories.grabOriginalData(reader, skipped);
}

void DudedeCore::releaseReader(Reader reader)
{
    histories.releaseReader(reader);
}

void DudedeCore::setReaderTimeouts(qint64 idleMs, qint64 forgetMs)
{
    histories.setReaderTimeouts(idleMs, forgetMs);
}

QList<TimestampedData> DudedeCore::getSpectrumData()
{
    return histories.getSpectrumData();
}

QList<TimestampedData> DudedeCore::grabSpectrumData(Reader reader, qint64* skipped)
{
    return histories.grabSpectrumData(reader, skipped);
}

QList<QList<StandartRhythmSample>> DudedeCore::grabLastStandartRhythms(Reader reader, qint64* skipped)
{
    return histories.grabLastStandartRhythms(reader, skipped);
}

QList<RhythmNormSample> DudedeCore::grabMetaIndexData(int index, Reader reader, qint64* skipped)
{
    return histories.grabMetaIndexData(index, reader, skipped);
}
