// The block pipeline and the readers of what it keeps.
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
    int channels = 0;
    {
        QMutexLocker lock(dataMutex);
        channels = channelCount;
    }
    if (channels <= 0 || data.size() < channels)
        return DudedeDataResult();
    const qsizetype per = data.size() / channels;
    QList<QList<float>> block;
    block.reserve(channels);
    for (int c = 0; c < channels; ++c)
        block.append(data.mid(c * per, per));
    return addDataChannelWise(block);
}

DudedeDataResult DudedeCore::addDataChannelWise(const QList<QList<float>>& block)
{
    QMutexLocker intake(&intakeMutex);
    QMutexLocker lock(dataMutex);
    return addDataChannelWise_locked(block, lock);
}

DudedeDataResult DudedeCore::addDataChannelWise_locked(const QList<QList<float>>& block, QMutexLocker<QMutex>& lock)
{
    DudedeDataResult result;
    if (channelCount == 0)
        return result;
    // A block carries one list per device channel; the montage may derive
    // fewer or more channels from them (a bipolar montage, say).
    if (block.size() != channelCount) {
        qDebug().noquote() << "Montage" << montage.size() << "vs" << block.size();
        return result;
    }
    if (block.isEmpty() || block.first().isEmpty())
        return result;
    FormulaRound round;
    runPipeline_locked(block, result, round);
    if (!round.formulas.isEmpty()) {
        // A formula may take its whole time budget: readers, settings and
        // recordings do not wait for it.
        m_formulaValues = m_customValues;
        lock.unlock();
        evaluateFormulas(round);
        lock.relock();
        storeFormulaValues_locked(round);
    }
    emit newDudedeDataResult(result);
    return result;
}

void DudedeCore::resizeHistories_locked(int cap)
{
    for (auto* list : {&rawDeviceBuffer, &montageBuffer, &filteredBuffer, &grabFilteredBuffer,
                       &grabOriginalBuffer})
        for (RingBuffer<float>& ring : *list)
            ring.setCapacity(cap);
    for (RingBuffer<RhythmNormSample>& ring : metaHistory)
        ring.setCapacity(cap);
}

void DudedeCore::runPipeline_locked(const QList<QList<float>>& block, DudedeDataResult& result, FormulaRound& round)
{
    const qsizetype n = block.first().size();
    const int cap = int(frequency * storageTimeSeconds);
    resizeHistories_locked(cap);
    const bool grab = dataGrabMode;
    const int blockLists = int(block.size());

    // A shorter list than the first would make the montage read past its end;
    // such a channel is padded with zeros (devices deliver equal lengths).
    auto deviceChannel = [&](int i) -> const QList<float>& { return block.at(i); };

    for (int i = 0; i < channelCount && i < blockLists && i < int(rawDeviceBuffer.size()); ++i)
        rawDeviceBuffer[size_t(i)].append(deviceChannel(i));

    QList<QList<float>> filteredBlock;
    filteredBlock.reserve(montage.size());
    QList<QList<float>> rawBlock;
    if (rawWriter)
        rawBlock.reserve(montage.size());

    for (int j = 0; j < montage.size(); ++j) {
        const MontageChannel& mc = montage.at(j);
        QList<float> values(n, 0.0f);
        const int g1 = mc.g1;
        const int g2 = mc.g2;
        if (g1 >= 0 && g1 < channelCount && g1 < blockLists) {
            const QList<float>& a = deviceChannel(g1);
            const qsizetype m = std::min(n, a.size());
            std::copy(a.constBegin(), a.constBegin() + m, values.begin());
            if (g2 >= 0 && g2 < channelCount && g2 < blockLists) {
                const QList<float>& b = deviceChannel(g2);
                const qsizetype mb = std::min(n, b.size());
                for (qsizetype k = 0; k < mb; ++k)
                    values[k] -= b.at(k);
            }
            const float scale = float(mc.scale);
            if (scale != 1.0f)
                for (float& v : values)
                    v *= scale;
            const float offset = float(mc.offset);
            if (offset != 0.0f)
                for (float& v : values)
                    v += offset;
        }
        if (size_t(j) < montageBuffer.size())
            montageBuffer[size_t(j)].append(values);
        if (rawWriter)
            rawBlock.append(values);

        QList<float> filtered = values;
        if (j < channelFilters.size())
            for (AbstractFilter* f : channelFilters.at(j))
                f->Process(&filtered, int(n));
        if (size_t(j) < filteredBuffer.size())
            filteredBuffer[size_t(j)].append(filtered);
        if (grab) {
            grabFilteredBuffer[size_t(j)].append(filtered);
            grabOriginalBuffer[size_t(j)].append(values);
        }
        filteredBlock.append(std::move(filtered));
    }

    emit newDataByChannel(filteredBlock);

    for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms))
        if (algo->dataType() == CustomBCIAlgorithm::DataType_Data)
            m_customValues[algo->name()] = algo->processData(filteredBlock);

    const qint64 t = nowMs();
    MetaIndex* meditation = metaIndexes.value(Meditation);
    MetaIndex* concentration = metaIndexes.value(Concentration);
    QList<StandartRhythmSample> blockRhythms;
    bool anySpectrum = false;

    if (analyzers.size() == montage.size()) {
        result.spectrum.reserve(montage.size());
        for (int i = 0; i < montage.size(); ++i) {
            SpectrumAnalyzer* analyzer = analyzers.at(i);
            QList<float> s = analyzer->addDataSample(filteredBlock.at(i));
            const bool fresh = !s.isEmpty();
            result.spectrum.append(std::move(s));
            if (!fresh) {
                emit newSignalQuality(signalQuality);
                continue;
            }
            anySpectrum = true;
            const QMap<QString, float> rh = analyzer->getLastRhythms();
            const float alpha = rh.value(QStringLiteral("alpha"));
            const float beta = rh.value(QStringLiteral("beta"));
            const float gamma = rh.value(QStringLiteral("gamma"));
            const float delta = rh.value(QStringLiteral("delta"));
            const float theta = rh.value(QStringLiteral("theta"));
            const float p = std::sqrt(std::max(0.0f, rh.value(QStringLiteral("sum"))));
            StandartRhythmSample sample;
            sample.alpha = alpha;
            sample.beta = beta;
            sample.gamma = gamma;
            sample.delta = delta;
            sample.theta = theta;
            sample.power = p;
            sample.timestamp = t;
            blockRhythms.append(sample);

            const int q = signalQualityFromPower(p);
            if (i < signalQuality.size())
                signalQuality[i] = q;
            if (meditation && meditation->channels.contains(i) && q > 80)
                meditation->addPartialValue(
                    analyzer->calculateCustomRhythm(float(meditationMin), float(meditationMax)) * 100.0f);
            if (concentration && concentration->channels.contains(i) && q > 80)
                concentration->addPartialValue(beta - theta);
            emit newSignalQuality(signalQuality);
        }

        if (anySpectrum) {
            for (int k = 0; k < metaIndexes.size(); ++k) {
                MetaIndex* index = metaIndexes.at(k);
                if (index->channels.isEmpty())
                    continue;
                if (index->partialValuesCount() > 0) {
                    index->gapStart = -1;
                    index->addValueFromPartial(t);
                } else {
                    index->sample().timestamp = t;
                    if (index->gapStart < 0)
                        index->gapStart = t;
                    if (t - index->gapStart > index->gapLimit)
                        index->sample().average = 0.0f;
                }
                if (grab && k < 2)
                    metaHistory[k].append(index->sample());
            }
            if (grab && !blockRhythms.isEmpty()) {
                rhythmHistory.push_back(blockRhythms);
                while (rhythmHistory.size() > size_t(MaxRhythmHistory))
                    rhythmHistory.pop_front();
            }
            if (!blockRhythms.isEmpty())
                evaluateWindowAlgorithms_locked(blockRhythms, result.spectrum, round);
            if (grab) {
                const qint64 keepMs = qint64(storageTimeSeconds * 1000.0f);
                while (!spectrumHistory.empty() && t - spectrumHistory.front().timestamp > keepMs)
                    spectrumHistory.pop_front();
                spectrumHistory.emplace_back(t, lastSpectrum_locked());
            }
        }
    }

    result.signalQuality = signalQuality;
    result.filteredData = filteredBlock;
    if (!result.spectrum.isEmpty() && !result.spectrum.first().isEmpty()) {
        result.hasSpectrum = true;
        result.hasRhythms = true;
        result.rhythms.reserve(analyzers.size());
        for (SpectrumAnalyzer* a : std::as_const(analyzers))
            result.rhythms.append(a->getLastRhythms());
        if (meditation) {
            result.hasMeditation = true;
            result.meditation = meditation->sample();
        }
        if (concentration) {
            result.hasConcentration = true;
            result.concentration = concentration->sample();
        }
    }

    if (!m_recordPaused) {
        QString failedFile;
        if (edfWriter) {
            if (!edfWriter->writeData(filteredBlock) && edfWriter->hasFailed())
                failedFile = edfWriter->path();
            const int seconds = int(edfWriter->getDurationSeconds());
            recordDurationSeconds = seconds;
            emit recordDurationChanged(float(seconds));
        }
        if (rawWriter && !rawWriter->writeData(rawBlock) && rawWriter->hasFailed() && failedFile.isEmpty())
            failedFile = rawWriter->path();
        if (!failedFile.isEmpty())
            failRecord_locked(QStringLiteral("writing %1 failed (disk full or not writable)").arg(failedFile));
    }

    if (!blockRhythms.isEmpty()) {
        lastRhythms = blockRhythms;
        if (kvdWriter && !m_recordPaused) {
            if (round.formulas.isEmpty()) {
                writeKvdRow_locked(blockRhythms, t);
            } else {
                round.kvdWriter = kvdWriter;
                round.kvdRhythms = blockRhythms;
                round.kvdTime = t;
            }
        }
    }
}

void DudedeCore::evaluateWindowAlgorithms_locked(const QList<StandartRhythmSample>& rhythms,
                                                 const QList<QList<float>>& spectra, FormulaRound& round)
{
    if (customAlgorithms.isEmpty())
        return;
    const QList<StandartRhythmSample>& rh = rhythms;
    const QList<QList<float>>& sp = spectra;
    const float binWidth = analyzers.isEmpty() ? 0.0f : analyzers.first()->getFrequencyStep();
    for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms)) {
        switch (algo->dataType()) {
        case CustomBCIAlgorithm::DataType_Rhythms:
            m_customValues[algo->name()] = algo->processRhythms(rh);
            break;
        case CustomBCIAlgorithm::DataType_Spectrum:
            if (!analyzers.isEmpty())
                m_customValues[algo->name()] = algo->processSpectrumData(sp, binWidth);
            break;
        default:
            break;
        }
    }
    // Formulas read the values above, so they run after them (once the lock
    // is released), in list order.
    for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms))
        if (algo->dataType() == CustomBCIAlgorithm::DataType_Results)
            round.formulas.append(algo);
}

void DudedeCore::evaluateFormulas(FormulaRound& round)
{
    round.values.reserve(round.formulas.size());
    for (CustomBCIAlgorithm* algo : std::as_const(round.formulas)) {
        const double value = algo->processResults();
        round.values.append(value);
        // A later formula sees an earlier one's fresh value.
        m_formulaValues[algo->name()] = value;
    }
}

void DudedeCore::storeFormulaValues_locked(const FormulaRound& round)
{
    for (qsizetype i = 0; i < round.formulas.size(); ++i)
        m_customValues[round.formulas.at(i)->name()] = round.values.at(i);
    // Only into the table the window was processed for, and not into a pause
    // that began meanwhile.
    if (round.kvdWriter && round.kvdWriter == kvdWriter && !m_recordPaused)
        writeKvdRow_locked(round.kvdRhythms, round.kvdTime);
}

void DudedeCore::writeKvdRow_locked(const QList<StandartRhythmSample>& rhythms, qint64 t)
{
    const int row = kvdWriter->rowCount();
    const QStringList names = currentMontageChannelNames_locked();
    kvdWriter->setValue(row, QStringLiteral("timestamp"), qint64(t));
    double powerSum = 0.0;
    for (int k = 0; k < rhythms.size(); ++k) {
        const StandartRhythmSample& s = rhythms.at(k);
        const QString suffix = QLatin1Char('_') + names.value(k);
        kvdWriter->setValue(row, QStringLiteral("alpha") + suffix, s.alpha);
        kvdWriter->setValue(row, QStringLiteral("beta") + suffix, s.beta);
        kvdWriter->setValue(row, QStringLiteral("gamma") + suffix, s.gamma);
        kvdWriter->setValue(row, QStringLiteral("delta") + suffix, s.delta);
        kvdWriter->setValue(row, QStringLiteral("theta") + suffix, s.theta);
        kvdWriter->setValue(row, QStringLiteral("spectrum_power") + suffix, s.power);
        kvdWriter->setValue(row, QStringLiteral("Q") + suffix, signalQuality.value(k));
        powerSum += double(s.power);
    }
    kvdWriter->setValue(row, QStringLiteral("spectrum_power"),
                        rhythms.isEmpty() ? 0.0 : powerSum / double(rhythms.size()));
    const RhythmNormSample med = metaIndexes.value(Meditation)->sample();
    const RhythmNormSample con = metaIndexes.value(Concentration)->sample();
    kvdWriter->setValue(row, QStringLiteral("meditation"), med.average);
    kvdWriter->setValue(row, QStringLiteral("meditation_thr_min"), med.low);
    kvdWriter->setValue(row, QStringLiteral("meditation_thr_max"), med.top);
    kvdWriter->setValue(row, QStringLiteral("concentration"), con.average);
    kvdWriter->setValue(row, QStringLiteral("concentration_thr_min"), con.low);
    kvdWriter->setValue(row, QStringLiteral("concentration_thr_max"), con.top);
    for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms)) {
        auto it = m_customValues.find(algo->name());
        if (it == m_customValues.end())
            it = m_customValues.insert(algo->name(), 0.0);
        kvdWriter->setValue(row, algo->name(), it.value());
    }
    kvdWriter->writeLastLine();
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

namespace {

QList<QList<float>> copyAll(const std::vector<RingBuffer<float>>& rings)
{
    QList<QList<float>> out;
    out.reserve(qsizetype(rings.size()));
    for (const RingBuffer<float>& r : rings)
        out.append(r.toList());
    return out;
}

QList<QList<float>> takeAll(std::vector<RingBuffer<float>>& rings)
{
    QList<QList<float>> out;
    out.reserve(qsizetype(rings.size()));
    for (RingBuffer<float>& r : rings)
        out.append(r.takeAll());
    return out;
}

} // namespace

QList<QList<float>> DudedeCore::getRawDeviceData()
{
    QMutexLocker lock(dataMutex);
    return copyAll(rawDeviceBuffer);
}

QList<QList<float>> DudedeCore::getRawData()
{
    QMutexLocker lock(dataMutex);
    return copyAll(montageBuffer);
}

QList<QList<float>> DudedeCore::getFilteredData()
{
    QMutexLocker lock(dataMutex);
    return copyAll(filteredBuffer);
}

QList<QList<float>> DudedeCore::grabFilteredData()
{
    QMutexLocker lock(dataMutex);
    return takeAll(grabFilteredBuffer);
}

QList<QList<float>> DudedeCore::grabOriginalData()
{
    QMutexLocker lock(dataMutex);
    return takeAll(grabOriginalBuffer);
}

QList<int> DudedeCore::getSignalQuality()
{
    QMutexLocker lock(dataMutex);
    return signalQuality;
}

QList<TimestampedData> DudedeCore::getSpectrumData()
{
    QMutexLocker lock(dataMutex);
    return QList<TimestampedData>(spectrumHistory.begin(), spectrumHistory.end());
}

QList<TimestampedData> DudedeCore::grabSpectrumData()
{
    QMutexLocker lock(dataMutex);
    QList<TimestampedData> out(std::make_move_iterator(spectrumHistory.begin()),
                               std::make_move_iterator(spectrumHistory.end()));
    spectrumHistory.clear();
    return out;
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

QList<QList<StandartRhythmSample>> DudedeCore::grabLastStandartRhythms()
{
    QMutexLocker lock(dataMutex);
    QList<QList<StandartRhythmSample>> out(std::make_move_iterator(rhythmHistory.begin()),
                                           std::make_move_iterator(rhythmHistory.end()));
    rhythmHistory.clear();
    return out;
}

RhythmNormSample DudedeCore::getLastMetaIndexResult(int index)
{
    QMutexLocker lock(dataMutex);
    if (index < 0 || index >= metaIndexes.size())
        return RhythmNormSample();
    return metaIndexes.at(index)->sample();
}

QList<RhythmNormSample> DudedeCore::grabMetaIndexData(int index)
{
    QMutexLocker lock(dataMutex);
    if (index < 0 || index >= metaIndexes.size() || index >= 2)
        return {};
    return metaHistory[index].takeAll();
}

float DudedeCore::getCurrentMetaIndexLevel(int index)
{
    QMutexLocker lock(dataMutex);
    MetaIndex* meta = metaIndexes.value(index);
    return meta ? meta->getLastValue() : 0.0f;
}
