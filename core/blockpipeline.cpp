/*
 * Runs each block of samples through the core's processing chain. addDataChannelWise takes
 * intakeMutex and then dataMutex. addDataChannelWise_locked first drops the previous result's
 * references, then runPipeline_locked does the montage, filtering, histories, spectra, indexes,
 * algorithms and file writes. Formula algorithms found on the way are collected into a
 * FormulaRound; they are evaluated with dataMutex released and stored once it is retaken, together
 * with any table row that was waiting for them. The member buffers here are shaped in place by
 * shapeLists and assignInPlace, so a block reuses the last block's storage whenever no outside
 * holder keeps it.
 */
#include "blockpipeline.h"

#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "kvdwriter.h"
#include "sharedstorage.h"
#include "spectrumanalyzer.h"

#include <QDebug>
#include <QHash>

#include <cmath>

namespace {

// Gives `lists` count lists of n values each. Storage nobody else holds is
// reused; a list still held elsewhere (a queued signal's copy, a kept
// result) is detached first, so its holder keeps what it got.
void shapeLists(QList<QList<float>>& lists, qsizetype count, qsizetype n)
{
    // The outer list is resized only when the channel count changed. Each inner list keeps its old
    // values, and every caller then overwrites all n of them. Example: count 4 and n 250 gives
    // four lists of 250 floats.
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
    // The storage is reused only if it is big enough and holdsAlone reports no other holder.
    // Otherwise a list is built from src's range, so it never shares src's storage.
    if (dst.capacity() >= src.size() && SharedStorage::holdsAlone(dst)) {
        dst.resize(src.size());
        std::copy(src.constBegin(), src.constEnd(), dst.begin());
    } else {
        dst = QList<T>(src.constBegin(), src.constEnd());
    }
}

} // namespace

// Expects the values channel after channel. With 3 channels and 300 values, channel c gets values
// c*100 up to c*100+99. Values past channels*per are dropped: 301 values loses the last one.
DudedeDataResult BlockPipeline::addData(const QList<float>& data)
{
    int channels = 0;
    {
        QMutexLocker lock(core.dataMutex);
        channels = core.channelCount;
    }
    // Fewer values than channels, or no channels, gives an empty result.
    if (channels <= 0 || data.size() < channels)
        return DudedeDataResult();
    const qsizetype per = data.size() / channels;
    QList<QList<float>> block;
    block.reserve(channels);
    for (int c = 0; c < channels; ++c)
        block.append(data.mid(c * per, per));
    return addDataChannelWise(block);
}

// intakeMutex stays held while the formulas run without dataMutex. A second block therefore cannot
// start and overwrite the member buffers, blockResult or m_formulaValues that this block still
// uses.
DudedeDataResult BlockPipeline::addDataChannelWise(const QList<QList<float>>& block)
{
    QMutexLocker intake(&core.intakeMutex);
    QMutexLocker lock(core.dataMutex);
    return addDataChannelWise_locked(block, lock);
}

DudedeDataResult BlockPipeline::addDataChannelWise_locked(const QList<QList<float>>& block,
                                                           QMutexLocker<SpinWaitMutex>& lock)
{
    // The channel count is checked again here because addData read it under a lock it had already
    // released.
    if (core.channelCount == 0)
        return DudedeDataResult();
    // A block carries one list per device channel; the montage may derive
    // fewer or more channels from them (a bipolar montage, say).
    if (block.size() != core.channelCount) {
        qDebug().noquote() << "Montage" << core.montage.size() << "vs" << block.size();
        return DudedeDataResult();
    }
    // Only the first list is checked, since n is taken from its length.
    if (block.isEmpty() || block.first().isEmpty())
        return DudedeDataResult();
    FormulaRound round;
    // The previous result must let go of its lists before the pipeline refills them, or every
    // refill would detach and allocate.
    releaseResult_locked();
    runPipeline_locked(block, blockResult, round);
    // round.formulas is filled only when a fresh spectrum window ran
    // evaluateWindowAlgorithms_locked and some algorithm is a formula.
    if (!round.formulas.isEmpty()) {
        // A formula may take its whole time budget: readers, settings and
        // recordings do not wait for it.
        m_formulaValues = core.m_customValues;
        // The snapshot taken just above lets the formulas read every custom value through
        // formulaValues() while dataMutex is free.
        lock.unlock();
        evaluateFormulas(round);
        // Retaken before the formula values and any waiting table row go into core state.
        lock.relock();
        storeFormulaValues_locked(round);
    }
    // Emitted while dataMutex is still held. The returned copy shares storage with blockResult
    // until the next block's releaseResult_locked.
    emit core.newDudedeDataResult(blockResult);
    return blockResult;
}

// Assigning empty lists and maps drops this member's share of the core's lists. The spectrum and
// rhythm entries are emptied one by one, so their outer counts stay. The flags are reset so a
// block without a fresh window does not report the last window's indexes.
void BlockPipeline::releaseResult_locked()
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

// Each montage channel j becomes (block[g1] - block[g2]) * scale + offset and is stored at
// montageBlock[j*n]. Example: a = 3, b = 1, scale 2 and offset 0.5 gives (3 - 1) * 2 + 0.5 = 4.5.
void BlockPipeline::computeMontage_locked(const QList<QList<float>>& block, qsizetype n)
{
    const int blockLists = int(block.size());
    // All channels sit in one flat buffer of montage size × n, one channel after another.
    montageBlock.resize(size_t(core.montage.size()) * size_t(n));
    for (int j = 0; j < core.montage.size(); ++j) {
        const MontageChannel& mc = core.montage.at(j);
        float* values = montageBlock.data() + qsizetype(j) * n;
        std::fill(values, values + n, 0.0f);
        const int g1 = mc.g1;
        const int g2 = mc.g2;
        // An out-of-range g1 leaves the channel all zeros, with no scale or offset applied.
        if (g1 < 0 || g1 >= core.channelCount || g1 >= blockLists)
            continue;
        // A shorter list than the first would make the montage read past its
        // end; such a channel is padded with zeros (devices deliver equal lengths).
        const QList<float>& a = block.at(g1);
        std::copy(a.constBegin(), a.constBegin() + std::min(n, a.size()), values);
        // An out-of-range g2 means no reference is subtracted, so the channel is just g1 scaled
        // and offset.
        if (g2 >= 0 && g2 < core.channelCount && g2 < blockLists) {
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

// Only the first bank-channel-count channels are filtered. Any channel beyond them keeps the
// unfiltered montage values that were copied in.
void BlockPipeline::filterBlock_locked(float* const* channels, int count, int n)
{
    // The bank runs the chains of channelFilters, all channels of the block
    // together in vector lanes; the filter objects themselves only describe them.
    core.filterSetup.filterBank.process(channels, std::min(count, core.filterSetup.filterBank.channelCount()), n);
}

void BlockPipeline::runPipeline_locked(const QList<QList<float>>& block, DudedeDataResult& result, FormulaRound& round)
{
    const qsizetype n = block.first().size();
    // Capacity is samples per ring: 250 Hz × 10 s gives 2500. It is recomputed each block, so a
    // new rate or storage time applies from the next block.
    const int cap = int(core.frequency * core.storageTimeSeconds);
    core.histories.resize_locked(cap);
    const bool grab = core.dataGrabMode;
    const int blockLists = int(block.size());
    const int channels = int(core.montage.size());

    // The three bounds skip channels that have no ring yet, instead of indexing past the vector.
    for (int i = 0; i < core.channelCount && i < blockLists && i < int(core.histories.rawDeviceBuffer.size()); ++i)
        core.histories.rawDeviceBuffer[size_t(i)].append(block.at(i));

    computeMontage_locked(block, n);
    shapeLists(filteredBlock, channels, n);
    if (core.rawWriter)
        shapeLists(rawBlock, channels, n);
    // The pointers are taken from filteredBlock after shapeLists, so the bank filters the lists
    // that the result and the signals get.
    filterChannels.resize(size_t(channels));
    for (int j = 0; j < channels; ++j) {
        const float* values = montageBlock.data() + qsizetype(j) * n;
        if (size_t(j) < core.histories.montageBuffer.size())
            core.histories.montageBuffer[size_t(j)].append(values, n);
        if (grab)
            core.histories.grabOriginalStore.append(j, values, n);
        if (core.rawWriter)
            std::copy(values, values + n, rawBlock[j].data());
        float* filtered = filteredBlock[j].data();
        std::copy(values, values + n, filtered);
        filterChannels[size_t(j)] = filtered;
    }
    // Grab mode off: the stores keep nothing, and their readers are told how much went by.
    if (grab)
        core.histories.grabOriginalStore.commit(n);
    else
        core.histories.grabOriginalStore.skip(n);
    // Filtering happens after the montage rings, grab store and raw copy have taken the unfiltered
    // values.
    filterBlock_locked(filterChannels.data(), channels, int(n));
    for (int j = 0; j < channels; ++j) {
        const QList<float>& filtered = filteredBlock.at(j);
        if (size_t(j) < core.histories.filteredBuffer.size())
            core.histories.filteredBuffer[size_t(j)].append(filtered);
        if (grab)
            core.histories.grabFilteredStore.append(j, filtered.constData(), n);
    }
    if (grab)
        core.histories.grabFilteredStore.commit(n);
    else
        core.histories.grabFilteredStore.skip(n);

    emit core.newDataByChannel(filteredBlock);

    // Data-type algorithms see every block's filtered samples. Rhythm, spectrum and formula
    // algorithms run only on blocks that finish a window.
    for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms))
        if (algo->dataType() == CustomBCIAlgorithm::DataType_Data)
            core.m_customValues[algo->name()] = algo->processData(filteredBlock);

    const qint64 t = core.nowMs();
    MetaIndex* meditation = core.metaIndexes.value(DudedeCore::Meditation);
    MetaIndex* concentration = core.metaIndexes.value(DudedeCore::Concentration);
    blockRhythms.clear();
    bool anySpectrum = false;

    // When the analyzer count differs from the montage, no spectrum is produced this block. The
    // rhythms are cleared further down.
    if (core.analyzers.size() != core.montage.size()) {
        result.spectrum.clear();
    } else {
        result.spectrum.resize(core.montage.size());
        for (int i = 0; i < core.montage.size(); ++i) {
            SpectrumAnalyzer* analyzer = core.analyzers.at(i);
            // processSamples reports whether this block finished a window. A channel without one
            // keeps the empty entry that releaseResult_locked left and still announces the current
            // quality.
            const bool fresh = analyzer->processSamples(filteredBlock.at(i).constData(), n);
            if (!fresh) {
                emit core.newSignalQuality(core.signalQuality);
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
            // Power is the square root of the sum, clamped at zero so a negative sum gives 0
            // instead of NaN. A sum of 16 gives p = 4.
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

            // Only channels with a fresh window update their quality. The indexes take a channel
            // only when q > 80.
            const int q = DudedeCore::signalQualityFromPower(p);
            if (i < core.signalQuality.size())
                core.signalQuality[i] = q;
            if (meditation && meditation->channels.contains(i) && q > 80)
                meditation->addPartialValue(
                    analyzer->calculateCustomRhythm(float(core.meditationMin), float(core.meditationMax)) * 100.0f);
            if (concentration && concentration->channels.contains(i) && q > 80)
                concentration->addPartialValue(beta - theta);
            emit core.newSignalQuality(core.signalQuality);
        }

        // Indexes with no channels are skipped, and so neither append to nor skip their histories.
        if (anySpectrum) {
            for (int k = 0; k < core.metaIndexes.size(); ++k) {
                MetaIndex* index = core.metaIndexes.at(k);
                if (index->channels.isEmpty())
                    continue;
                // Partial values this window close the gap and form a value. Without them the
                // timestamp advances, and after gapLimit ms the average is set to 0. Example:
                // gapLimit 5000 and gapStart 1000 means the average is zeroed at 6001.
                if (index->partialValuesCount() > 0) {
                    index->gapStart = -1;
                    index->addValueFromPartial(t);
                } else {
                    index->sample().timestamp = t;
                    // The gap's length runs on the monotonic clock: a wall-clock
                    // correction neither zeroes the index early nor keeps it for an hour.
                    const qint64 gapNow = DudedeCore::monotonicMs();
                    if (index->gapStart < 0)
                        index->gapStart = gapNow;
                    if (gapNow - index->gapStart > index->gapLimit)
                        index->sample().average = 0.0f;
                }
                // metaHistory holds two stores, so only the first two indexes keep a history.
                if (grab && k < 2) {
                    core.histories.metaHistory[k].append(0, &index->sample(), 1);
                    core.histories.metaHistory[k].commit(1);
                } else if (k < 2) {
                    core.histories.metaHistory[k].skip(1);
                }
            }
            if (grab && !blockRhythms.isEmpty()) {
                core.histories.rhythmHistory.beginRecord(t);
                core.histories.rhythmHistory.addPart(blockRhythms.constData(), blockRhythms.size());
                // The rhythm history keeps at most MaxRhythmHistory windows, dropping the oldest
                // first.
                while (core.histories.rhythmHistory.size() > DudedeCore::MaxRhythmHistory)
                    core.histories.rhythmHistory.popFront();
            } else if (!blockRhythms.isEmpty()) {
                core.histories.rhythmHistory.skipRecord();
            }
            if (!blockRhythms.isEmpty())
                evaluateWindowAlgorithms_locked(blockRhythms, result.spectrum, round);
            // Records older than the storage time on the monotonic clock are dropped first. With
            // 10 s, any record older than 10000 ms goes. Every analyzer's last spectrum is then
            // stored, including one from an earlier window.
            if (grab) {
                const qint64 keepMs = qint64(core.storageTimeSeconds * 1000.0f);
                const qint64 monotonicNow = DudedeCore::monotonicMs();
                while (!core.histories.spectrumHistory.isEmpty()
                       && monotonicNow - core.histories.spectrumHistory.frontTag().monotonicMs > keepMs)
                    core.histories.spectrumHistory.popFront();
                core.histories.spectrumHistory.beginRecord({t, monotonicNow});
                for (SpectrumAnalyzer* a : std::as_const(core.analyzers))
                    core.histories.spectrumHistory.addPart(a->lastSpectrum().constData(), a->lastSpectrum().size());
            } else {
                core.histories.spectrumHistory.skipRecord();
            }
        }
    }

    // The result shares these lists with the core until the next block's releaseResult_locked.
    result.signalQuality = core.signalQuality;
    result.filteredData = filteredBlock;
    // Whether a spectrum is reported depends only on the first channel's entry.
    if (!result.spectrum.isEmpty() && !result.spectrum.first().isEmpty()) {
        result.hasSpectrum = true;
        result.hasRhythms = true;
        result.rhythms.resize(core.analyzers.size());
        for (qsizetype i = 0; i < core.analyzers.size(); ++i)
            result.rhythms[i] = core.analyzers.at(i)->lastRhythms();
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

    // Recording files get every block, whether or not a window finished. rawBlock is shaped only
    // while rawWriter is set.
    core.recordControl.writeBlock_locked(filteredBlock, rawBlock);

    if (!blockRhythms.isEmpty()) {
        assignInPlace(core.lastRhythms, blockRhythms);
        if (core.kvdWriter && !core.m_recordPaused) {
            // With formulas pending, the row is parked in round and written by
            // storeFormulaValues_locked, so it carries this window's formula values.
            if (round.formulas.isEmpty()) {
                writeKvdRow_locked(blockRhythms, t);
            } else {
                round.kvdWriter = core.kvdWriter;
                round.kvdRhythms = blockRhythms;
                round.kvdTime = t;
            }
        }
    }
}

void BlockPipeline::evaluateWindowAlgorithms_locked(const QList<StandartRhythmSample>& rhythms,
                                                    const QList<QList<float>>& spectra, FormulaRound& round)
{
    // With no algorithms, round stays empty and addDataChannelWise_locked keeps dataMutex held
    // throughout.
    if (core.customAlgorithms.isEmpty())
        return;
    const QList<StandartRhythmSample>& rh = rhythms;
    const QList<QList<float>>& sp = spectra;
    // The first analyzer's bin width is passed for every channel's spectrum. It is 0 when there
    // are no analyzers.
    const float binWidth = core.analyzers.isEmpty() ? 0.0f : core.analyzers.first()->getFrequencyStep();
    for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms)) {
        switch (algo->dataType()) {
        case CustomBCIAlgorithm::DataType_Rhythms:
            core.m_customValues[algo->name()] = algo->processRhythms(rh);
            break;
        case CustomBCIAlgorithm::DataType_Spectrum:
            if (!core.analyzers.isEmpty())
                core.m_customValues[algo->name()] = algo->processSpectrumData(sp, binWidth);
            break;
        default:
            break;
        }
    }
    // Formulas read the values above, so they run after them (once the lock
    // is released), in list order.
    for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms))
        if (algo->dataType() == CustomBCIAlgorithm::DataType_Results)
            round.formulas.append(algo);
}

// Runs without dataMutex and touches only round and m_formulaValues. values[i] belongs to
// formulas[i], the pairing that storeFormulaValues_locked relies on.
void BlockPipeline::evaluateFormulas(FormulaRound& round)
{
    round.values.reserve(round.formulas.size());
    for (CustomBCIAlgorithm* algo : std::as_const(round.formulas)) {
        const double value = algo->processResults();
        round.values.append(value);
        // A later formula sees an earlier one's fresh value.
        m_formulaValues[algo->name()] = value;
    }
}

void BlockPipeline::storeFormulaValues_locked(const FormulaRound& round)
{
    for (qsizetype i = 0; i < round.formulas.size(); ++i)
        core.m_customValues[round.formulas.at(i)->name()] = round.values.at(i);
    // Only into the table the window was processed for, and not into a pause
    // that began meanwhile.
    if (round.kvdWriter && round.kvdWriter == core.kvdWriter && !core.m_recordPaused)
        writeKvdRow_locked(round.kvdRhythms, round.kvdTime);
}

// The cache holds while the montage names match in order. Otherwise it is rebuilt with seven names
// per channel, so channel "Fp1" gives alpha_Fp1 through Q_Fp1, and the version goes up so
// kvdRowColumns_locked rebuilds too.
const QList<QString>& BlockPipeline::kvdColumns_locked()
{
    bool current = kvdColumnChannels.size() == core.montage.size();
    for (qsizetype i = 0; current && i < core.montage.size(); ++i)
        current = kvdColumnChannels.at(i) == core.montage.at(i).name;
    if (current)
        return kvdColumnNames;
    kvdColumnChannels = core.currentMontageChannelNames_locked();
    kvdColumnNames.clear();
    for (const QString& name : std::as_const(kvdColumnChannels))
        for (const char* column : {"alpha", "beta", "gamma", "delta", "theta", "spectrum_power", "Q"})
            kvdColumnNames.append(QLatin1String(column) + QLatin1Char('_') + name);
    ++kvdColumnsVersion;
    return kvdColumnNames;
}

const std::vector<int>& BlockPipeline::kvdRowColumns_locked(qsizetype rhythms)
{
    KVDWriter* writer = core.kvdWriter;
    const QList<QString>& columns = kvdColumns_locked();
    // The cached columns are reused only while the layout, channel count, column version and
    // algorithm names in order are all unchanged.
    bool current = kvdRow.layout == writer->layoutId() && kvdRow.rhythms == rhythms
        && kvdRow.columnsVersion == kvdColumnsVersion && kvdRow.algorithms.size() == core.customAlgorithms.size();
    for (qsizetype i = 0; current && i < kvdRow.algorithms.size(); ++i)
        current = kvdRow.algorithms.at(i) == core.customAlgorithms.at(i)->name();
    if (current)
        return kvdRow.columns;

    kvdRow.layout = writer->layoutId();
    kvdRow.rhythms = rhythms;
    kvdRow.columnsVersion = kvdColumnsVersion;
    kvdRow.algorithms.clear();
    kvdRow.columns.clear();
    // A name given again within a row (two channels of one name, an index
    // named like a column) fills the name's next column, as setValue would.
    QHash<QString, int> occurrences;
    const auto add = [&](const QString& name) {
        kvdRow.columns.push_back(writer->columnFor(name, occurrences[name]++));
    };
    add(QStringLiteral("timestamp"));
    for (qsizetype k = 0; k < rhythms; ++k) {
        const qsizetype c = k * KvdChannelColumns;
        int i = 0;
        for (const char* base : {"alpha", "beta", "gamma", "delta", "theta", "spectrum_power", "Q"}) {
            // When there are fewer names than rhythms × 7, the missing ones fall back to the base
            // name with a trailing underscore.
            add(c + i < columns.size() ? columns.at(c + i) : QLatin1String(base) + QLatin1Char('_'));
            ++i;
        }
    }
    // Row width is 1 + 7 × channels + 7 + algorithms. Four channels and two algorithms give 38
    // columns.
    for (const char* name : {"spectrum_power", "meditation", "meditation_thr_min", "meditation_thr_max",
                             "concentration", "concentration_thr_min", "concentration_thr_max"})
        add(QLatin1String(name));
    for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms)) {
        kvdRow.algorithms.append(algo->name());
        add(algo->name());
    }
    return kvdRow.columns;
}

// put walks the cached column vector in order, so the write order here must match
// kvdRowColumns_locked exactly, or values land in the wrong columns.
void BlockPipeline::writeKvdRow_locked(const QList<StandartRhythmSample>& rhythms, qint64 t)
{
    KVDWriter* writer = core.kvdWriter;
    const int row = writer->rowCount();
    // The row's columns are looked up by name once per table, montage and
    // set of indexes, not per row.
    const int* column = kvdRowColumns_locked(rhythms.size()).data();
    const auto put = [&](QVariant value) { writer->setValueAt(row, *column++, std::move(value)); };
    put(qint64(t));
    double powerSum = 0.0;
    for (int k = 0; k < rhythms.size(); ++k) {
        const StandartRhythmSample& s = rhythms.at(k);
        put(s.alpha);
        put(s.beta);
        put(s.gamma);
        put(s.delta);
        put(s.theta);
        put(s.power);
        // A channel beyond the quality list writes 0.
        put(core.signalQuality.value(k));
        powerSum += double(s.power);
    }
    // The mean power over channels, or 0 when there are none.
    put(rhythms.isEmpty() ? 0.0 : powerSum / double(rhythms.size()));
    const RhythmNormSample med = core.metaIndexes.value(DudedeCore::Meditation)->sample();
    const RhythmNormSample con = core.metaIndexes.value(DudedeCore::Concentration)->sample();
    put(med.average);
    put(med.low);
    put(med.top);
    put(con.average);
    put(con.low);
    put(con.top);
    // An algorithm with no value yet gets 0.0 stored and written, so the row stays full width.
    for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms)) {
        auto it = core.m_customValues.find(algo->name());
        if (it == core.m_customValues.end())
            it = core.m_customValues.insert(algo->name(), 0.0);
        put(it.value());
    }
    writer->writeLastLine();
}
