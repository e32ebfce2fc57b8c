/*
 * Implements the core's history readers. Every reader takes dataMutex itself. The get readers copy
 * whole sample rings or the spectrum history. The grab readers take from the shared cursor stores
 * for one reader, passing the current monotonic time, and report through an optional pointer how
 * many entries that reader missed.
 */
#include "corehistories.h"

#include "dudedecore.h"

namespace {

// One list per ring, in ring order.
QList<QList<float>> copyAll(const std::vector<RingBuffer<float>>& rings)
{
    QList<QList<float>> out;
    out.reserve(qsizetype(rings.size()));
    for (const RingBuffer<float>& r : rings)
        out.append(r.toList());
    return out;
}

} // namespace

namespace {

// Each spectrum record becomes one entry carrying its wall-clock time.
QList<TimestampedData> spectrumList(const CursorHistory<float, SpectrumTime>& history)
{
    QList<TimestampedData> out;
    out.reserve(history.size());
    history.forEach([&](const SpectrumTime& t, QList<QList<float>>&& spectra) {
        out.emplaceBack(t.wallMs, std::move(spectra));
    });
    return out;
}

} // namespace

// Rings, grab stores and index histories share one cap. The spectrum and rhythm histories are
// bounded by the block pipeline instead, by age and by window count.
void CoreHistories::resize_locked(int cap)
{
    for (auto* list : {&rawDeviceBuffer, &montageBuffer, &filteredBuffer})
        for (RingBuffer<float>& ring : *list)
            ring.setCapacity(cap);
    grabFilteredStore.setCapacity(cap);
    grabOriginalStore.setCapacity(cap);
    for (CursorFifo<RhythmNormSample>& history : metaHistory)
        history.setCapacity(cap);
}

QList<QList<float>> CoreHistories::getRawDeviceData()
{
    QMutexLocker lock(core.dataMutex);
    return copyAll(rawDeviceBuffer);
}

QList<QList<float>> CoreHistories::getRawData()
{
    QMutexLocker lock(core.dataMutex);
    return copyAll(montageBuffer);
}

QList<QList<float>> CoreHistories::getFilteredData()
{
    QMutexLocker lock(core.dataMutex);
    return copyAll(filteredBuffer);
}

QList<QList<float>> CoreHistories::grabFilteredData(Reader reader, qint64* skipped)
{
    QMutexLocker lock(core.dataMutex);
    return grabFilteredStore.take(reader, DudedeCore::monotonicMs(), skipped);
}

QList<QList<float>> CoreHistories::grabOriginalData(Reader reader, qint64* skipped)
{
    QMutexLocker lock(core.dataMutex);
    return grabOriginalStore.take(reader, DudedeCore::monotonicMs(), skipped);
}

// A released reader is dropped from every cursor store at once.
void CoreHistories::releaseReader(Reader reader)
{
    QMutexLocker lock(core.dataMutex);
    const qint64 now = DudedeCore::monotonicMs();
    grabFilteredStore.release(reader, now);
    grabOriginalStore.release(reader, now);
    spectrumHistory.release(reader, now);
    rhythmHistory.release(reader, now);
    for (CursorFifo<RhythmNormSample>& history : metaHistory)
        history.release(reader, now);
}

void CoreHistories::setReaderTimeouts(qint64 idleMs, qint64 forgetMs)
{
    QMutexLocker lock(core.dataMutex);
    // All six cursor sets get the same idle and forget timeouts.
    for (ReaderCursors* cursors :
         {&grabFilteredStore.cursors(), &grabOriginalStore.cursors(), &spectrumHistory.cursors(),
          &rhythmHistory.cursors(), &metaHistory[0].cursors(), &metaHistory[1].cursors()})
        cursors->setTimeouts(idleMs, forgetMs);
}

QList<TimestampedData> CoreHistories::getSpectrumData()
{
    QMutexLocker lock(core.dataMutex);
    return spectrumList(spectrumHistory);
}

QList<TimestampedData> CoreHistories::grabSpectrumData(Reader reader, qint64* skipped)
{
    QMutexLocker lock(core.dataMutex);
    QList<TimestampedData> out;
    out.reserve(spectrumHistory.size());
    const qint64 lost = spectrumHistory.take(reader, DudedeCore::monotonicMs(),
                                             [&](const SpectrumTime& t, QList<QList<float>>&& spectra) {
                                                 out.emplaceBack(t.wallMs, std::move(spectra));
                                             });
    // A null pointer discards the count of missed entries.
    if (skipped)
        *skipped = lost;
    return out;
}

QList<QList<StandartRhythmSample>> CoreHistories::grabLastStandartRhythms(Reader reader, qint64* skipped)
{
    QMutexLocker lock(core.dataMutex);
    QList<QList<StandartRhythmSample>> out;
    out.reserve(rhythmHistory.size());
    const qint64 lost = rhythmHistory.take(reader, DudedeCore::monotonicMs(),
                                           [&](qint64, QList<QList<StandartRhythmSample>>&& parts) {
                                               // Each window contributes its first run of samples,
                                               // or an empty list when it has none.
                                               out.append(parts.isEmpty() ? QList<StandartRhythmSample>()
                                                                          : std::move(parts.first()));
                                           });
    if (skipped)
        *skipped = lost;
    return out;
}

QList<RhythmNormSample> CoreHistories::grabMetaIndexData(int index, Reader reader, qint64* skipped)
{
    QMutexLocker lock(core.dataMutex);
    // Zeroed first, so the early return also reports nothing missed.
    if (skipped)
        *skipped = 0;
    if (index < 0 || index >= core.metaIndexes.size() || index >= 2)
        return {};
    // take gives a list of lists. value(0) returns the first, or an empty list when nothing was
    // taken.
    return metaHistory[index].take(reader, DudedeCore::monotonicMs(), skipped).value(0);
}
