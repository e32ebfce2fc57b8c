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
    if (channelCount == 0)
        return DudedeDataResult();
    // A block carries one list per device channel; the montage may derive
    // fewer or more channels from them (a bipolar montage, say).
    if (block.size() != channelCount) {
        qDebug().noquote() << "Montage" << montage.size() << "vs" << block.size();
        return DudedeDataResult();
    }
    if (block.isEmpty() || block.first().isEmpty())
        return DudedeDataResult();
    FormulaRound round;
    releaseResult_locked();
    runPipeline_locked(block, blockResult, round);
    if (!round.formulas.isEmpty()) {
        // A formula may take its whole time budget: readers, settings and
        // recordings do not wait for it.
        m_formulaValues = m_customValues;
        lock.unlock();
        evaluateFormulas(round);
        lock.relock();
        storeFormulaValues_locked(round);
    }
    emit newDudedeDataResult(blockResult);
    return blockResult;
}

void DudedeCore::resizeHistories_locked(int cap)
{
    for (auto* list : {&rawDeviceBuffer, &montageBuffer, &filteredBuffer})
        for (RingBuffer<float>& ring : *list)
            ring.setCapacity(cap);
    grabFilteredStore.setCapacity(cap);
    grabOriginalStore.setCapacity(cap);
    for (CursorFifo<RhythmNormSample>& history : metaHistory)
        history.setCapacity(cap);
}

namespace {

// Gives `lists` count lists of n values each. Storage nobody else holds is
// reused; a list still held elsewhere (a queued signal's copy, a kept
// result) is detached first, so its holder keeps what it got.
void shapeLists(QList<QList<float>>& lists, qsizetype count, qsizetype n)
{
    if (lists.size() != count)
        lists.resize(count);
    for (QList<float>& list : lists)
        list.resize(n);
}

// dst = src, into dst's own storage when nobody else holds it, so that src
// stays unshared and can be refilled in place.
template <typename T>
void assignInPlace(QList<T>& dst, const QList<T>& src)
{
    if (dst.isDetached() && dst.capacity() >= src.size()) {
        dst.resize(src.size());
        std::copy(src.constBegin(), src.constEnd(), dst.begin());
    } else {
        dst = QList<T>(src.constBegin(), src.constEnd());
    }
}

} // namespace

void DudedeCore::releaseResult_locked()
{
    DudedeDataResult& r = blockResult;
    r.filteredData = QList<QList<float>>();
    r.signalQuality = QList<int>();
    for (QList<float>& s : r.spectrum)
        s = QList<float>();
    for (QMap<QString, float>& m : r.rhythms)
        m = QMap<QString, float>();
    r.hasSpectrum = false;
    r.hasRhythms = false;
    r.hasMeditation = false;
    r.hasConcentration = false;
    r.meditation = RhythmNormSample();
    r.concentration = RhythmNormSample();
}

void DudedeCore::computeMontage_locked(const QList<QList<float>>& block, qsizetype n)
{
    const int blockLists = int(block.size());
    montageBlock.resize(size_t(montage.size()) * size_t(n));
    for (int j = 0; j < montage.size(); ++j) {
        const MontageChannel& mc = montage.at(j);
        float* values = montageBlock.data() + qsizetype(j) * n;
        std::fill(values, values + n, 0.0f);
        const int g1 = mc.g1;
        const int g2 = mc.g2;
        if (g1 < 0 || g1 >= channelCount || g1 >= blockLists)
            continue;
        // A shorter list than the first would make the montage read past its
        // end; such a channel is padded with zeros (devices deliver equal lengths).
        const QList<float>& a = block.at(g1);
        std::copy(a.constBegin(), a.constBegin() + std::min(n, a.size()), values);
        if (g2 >= 0 && g2 < channelCount && g2 < blockLists) {
            const QList<float>& b = block.at(g2);
            const float* bv = b.constData();
            const qsizetype mb = std::min(n, b.size());
            for (qsizetype k = 0; k < mb; ++k)
                values[k] -= bv[k];
        }
        const float scale = float(mc.scale);
        if (scale != 1.0f)
            for (qsizetype k = 0; k < n; ++k)
                values[k] *= scale;
        const float offset = float(mc.offset);
        if (offset != 0.0f)
            for (qsizetype k = 0; k < n; ++k)
                values[k] += offset;
    }
}

void DudedeCore::filterBlock_locked(float* const* channels, int count, int n)
{
    // The bank runs the chains of channelFilters, all channels of the block
    // together in vector lanes; the filter objects themselves only describe them.
    filterBank.process(channels, std::min(count, filterBank.channelCount()), n);
}

void DudedeCore::runPipeline_locked(const QList<QList<float>>& block, DudedeDataResult& result, FormulaRound& round)
{
    const qsizetype n = block.first().size();
    const int cap = int(frequency * storageTimeSeconds);
    resizeHistories_locked(cap);
    const bool grab = dataGrabMode;
    const int blockLists = int(block.size());
    const int channels = int(montage.size());

    for (int i = 0; i < channelCount && i < blockLists && i < int(rawDeviceBuffer.size()); ++i)
        rawDeviceBuffer[size_t(i)].append(block.at(i));

    computeMontage_locked(block, n);
    shapeLists(filteredBlock, channels, n);
    if (rawWriter)
        shapeLists(rawBlock, channels, n);
    filterChannels.resize(size_t(channels));
    for (int j = 0; j < channels; ++j) {
        const float* values = montageBlock.data() + qsizetype(j) * n;
        if (size_t(j) < montageBuffer.size())
            montageBuffer[size_t(j)].append(values, n);
        if (grab)
            grabOriginalStore.append(j, values, n);
        if (rawWriter)
            std::copy(values, values + n, rawBlock[j].data());
        float* filtered = filteredBlock[j].data();
        std::copy(values, values + n, filtered);
        filterChannels[size_t(j)] = filtered;
    }
    if (grab)
        grabOriginalStore.commit(n);
    filterBlock_locked(filterChannels.data(), channels, int(n));
    for (int j = 0; j < channels; ++j) {
        const QList<float>& filtered = filteredBlock.at(j);
        if (size_t(j) < filteredBuffer.size())
            filteredBuffer[size_t(j)].append(filtered);
        if (grab)
            grabFilteredStore.append(j, filtered.constData(), n);
    }
    if (grab)
        grabFilteredStore.commit(n);

    emit newDataByChannel(filteredBlock);

    for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms))
        if (algo->dataType() == CustomBCIAlgorithm::DataType_Data)
            m_customValues[algo->name()] = algo->processData(filteredBlock);

    const qint64 t = nowMs();
    MetaIndex* meditation = metaIndexes.value(Meditation);
    MetaIndex* concentration = metaIndexes.value(Concentration);
    blockRhythms.clear();
    bool anySpectrum = false;

    if (analyzers.size() != montage.size()) {
        result.spectrum.clear();
    } else {
        result.spectrum.resize(montage.size());
        for (int i = 0; i < montage.size(); ++i) {
            SpectrumAnalyzer* analyzer = analyzers.at(i);
            const bool fresh = analyzer->processSamples(filteredBlock.at(i).constData(), n);
            if (!fresh) {
                emit newSignalQuality(signalQuality);
                continue;
            }
            result.spectrum[i] = analyzer->lastSpectrum();
            anySpectrum = true;
            const QMap<QString, float>& rh = analyzer->lastRhythms();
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
                if (grab && k < 2) {
                    metaHistory[k].append(0, &index->sample(), 1);
                    metaHistory[k].commit(1);
                }
            }
            if (grab && !blockRhythms.isEmpty()) {
                rhythmHistory.beginRecord(t);
                rhythmHistory.addPart(blockRhythms.constData(), blockRhythms.size());
                while (rhythmHistory.size() > MaxRhythmHistory)
                    rhythmHistory.popFront();
            }
            if (!blockRhythms.isEmpty())
                evaluateWindowAlgorithms_locked(blockRhythms, result.spectrum, round);
            if (grab) {
                const qint64 keepMs = qint64(storageTimeSeconds * 1000.0f);
                while (!spectrumHistory.isEmpty() && t - spectrumHistory.frontTag() > keepMs)
                    spectrumHistory.popFront();
                spectrumHistory.beginRecord(t);
                for (SpectrumAnalyzer* a : std::as_const(analyzers))
                    spectrumHistory.addPart(a->lastSpectrum().constData(), a->lastSpectrum().size());
            }
        }
    }

    result.signalQuality = signalQuality;
    result.filteredData = filteredBlock;
    if (!result.spectrum.isEmpty() && !result.spectrum.first().isEmpty()) {
        result.hasSpectrum = true;
        result.hasRhythms = true;
        result.rhythms.resize(analyzers.size());
        for (qsizetype i = 0; i < analyzers.size(); ++i)
            result.rhythms[i] = analyzers.at(i)->lastRhythms();
        if (meditation) {
            result.hasMeditation = true;
            result.meditation = meditation->sample();
        }
        if (concentration) {
            result.hasConcentration = true;
            result.concentration = concentration->sample();
        }
    } else {
        result.rhythms.clear();
    }

    writeRecording_locked();

    if (!blockRhythms.isEmpty()) {
        assignInPlace(lastRhythms, blockRhythms);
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

void DudedeCore::writeRecording_locked()
{
    if (m_recordPaused)
        return;
    // A block of another rate or channel count never enters the files.
    if ((edfWriter || rawWriter) && !recordingMatchesDevice_locked())
        return;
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

const QList<QString>& DudedeCore::kvdColumns_locked()
{
    bool current = kvdColumnChannels.size() == montage.size();
    for (qsizetype i = 0; current && i < montage.size(); ++i)
        current = kvdColumnChannels.at(i) == montage.at(i).name;
    if (current)
        return kvdColumnNames;
    kvdColumnChannels = currentMontageChannelNames_locked();
    kvdColumnNames.clear();
    for (const QString& name : std::as_const(kvdColumnChannels))
        for (const char* column : {"alpha", "beta", "gamma", "delta", "theta", "spectrum_power", "Q"})
            kvdColumnNames.append(QLatin1String(column) + QLatin1Char('_') + name);
    return kvdColumnNames;
}

void DudedeCore::writeKvdRow_locked(const QList<StandartRhythmSample>& rhythms, qint64 t)
{
    const int row = kvdWriter->rowCount();
    // The column names of a channel are built once per montage, not per row.
    const QList<QString>& columns = kvdColumns_locked();
    kvdWriter->setValue(row, QStringLiteral("timestamp"), qint64(t));
    double powerSum = 0.0;
    for (int k = 0; k < rhythms.size(); ++k) {
        const StandartRhythmSample& s = rhythms.at(k);
        const qsizetype c = qsizetype(k) * KvdChannelColumns;
        const auto column = [&](const char* base, int i) {
            return c + i < columns.size() ? columns.at(c + i) : QLatin1String(base) + QLatin1Char('_');
        };
        kvdWriter->setValue(row, column("alpha", 0), s.alpha);
        kvdWriter->setValue(row, column("beta", 1), s.beta);
        kvdWriter->setValue(row, column("gamma", 2), s.gamma);
        kvdWriter->setValue(row, column("delta", 3), s.delta);
        kvdWriter->setValue(row, column("theta", 4), s.theta);
        kvdWriter->setValue(row, column("spectrum_power", 5), s.power);
        kvdWriter->setValue(row, column("Q", 6), signalQuality.value(k));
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

QList<QList<float>> DudedeCore::grabFilteredData(Reader reader, qint64* skipped)
{
    QMutexLocker lock(dataMutex);
    return grabFilteredStore.take(reader, nowMs(), skipped);
}

QList<QList<float>> DudedeCore::grabOriginalData(Reader reader, qint64* skipped)
{
    QMutexLocker lock(dataMutex);
    return grabOriginalStore.take(reader, nowMs(), skipped);
}

void DudedeCore::releaseReader(Reader reader)
{
    QMutexLocker lock(dataMutex);
    const qint64 now = nowMs();
    grabFilteredStore.release(reader, now);
    grabOriginalStore.release(reader, now);
    spectrumHistory.release(reader, now);
    rhythmHistory.release(reader, now);
    for (CursorFifo<RhythmNormSample>& history : metaHistory)
        history.release(reader, now);
}

void DudedeCore::setReaderTimeouts(qint64 idleMs, qint64 forgetMs)
{
    QMutexLocker lock(dataMutex);
    for (ReaderCursors* cursors : {&grabFilteredStore.cursors(), &grabOriginalStore.cursors(),
                                   &spectrumHistory.cursors(), &rhythmHistory.cursors(),
                                   &metaHistory[0].cursors(), &metaHistory[1].cursors()})
        cursors->setTimeouts(idleMs, forgetMs);
}

QList<int> DudedeCore::getSignalQuality()
{
    QMutexLocker lock(dataMutex);
    return signalQuality;
}

namespace {

QList<TimestampedData> spectrumList(const CursorHistory<float, qint64>& history)
{
    QList<TimestampedData> out;
    out.reserve(history.size());
    history.forEach([&](qint64 t, QList<QList<float>>&& spectra) { out.emplaceBack(t, std::move(spectra)); });
    return out;
}

} // namespace

QList<TimestampedData> DudedeCore::getSpectrumData()
{
    QMutexLocker lock(dataMutex);
    return spectrumList(spectrumHistory);
}

QList<TimestampedData> DudedeCore::grabSpectrumData(Reader reader, qint64* skipped)
{
    QMutexLocker lock(dataMutex);
    QList<TimestampedData> out;
    out.reserve(spectrumHistory.size());
    const qint64 lost = spectrumHistory.take(reader, nowMs(), [&](qint64 t, QList<QList<float>>&& spectra) {
        out.emplaceBack(t, std::move(spectra));
    });
    if (skipped)
        *skipped = lost;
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

QList<QList<StandartRhythmSample>> DudedeCore::grabLastStandartRhythms(Reader reader, qint64* skipped)
{
    QMutexLocker lock(dataMutex);
    QList<QList<StandartRhythmSample>> out;
    out.reserve(rhythmHistory.size());
    const qint64 lost = rhythmHistory.take(reader, nowMs(), [&](qint64, QList<QList<StandartRhythmSample>>&& parts) {
        out.append(parts.isEmpty() ? QList<StandartRhythmSample>() : std::move(parts.first()));
    });
    if (skipped)
        *skipped = lost;
    return out;
}

RhythmNormSample DudedeCore::getLastMetaIndexResult(int index)
{
    QMutexLocker lock(dataMutex);
    if (index < 0 || index >= metaIndexes.size())
        return RhythmNormSample();
    return metaIndexes.at(index)->sample();
}

QList<RhythmNormSample> DudedeCore::grabMetaIndexData(int index, Reader reader, qint64* skipped)
{
    QMutexLocker lock(dataMutex);
    if (skipped)
        *skipped = 0;
    if (index < 0 || index >= metaIndexes.size() || index >= 2)
        return {};
    return metaHistory[index].take(reader, nowMs(), skipped).value(0);
}

float DudedeCore::getCurrentMetaIndexLevel(int index)
{
    QMutexLocker lock(dataMutex);
    MetaIndex* meta = metaIndexes.value(index);
    return meta ? meta->getLastValue() : 0.0f;
}
