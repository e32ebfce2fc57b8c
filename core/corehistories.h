#pragma once

#include "cursorfifo.h"
#include "cursorhistory.h"
#include "dudedecoreresult.h"
#include "readercursors.h"
#include "ringbuffer.h"

#include <QList>

#include <vector>

class DudedeCore;

// When a spectrum window was computed: on the wall clock (what answers give)
// and on the monotonic clock (what its age in the store is measured on, so
// a wall-clock correction neither empties nor unbounds the store).
struct SpectrumTime
{
    qint64 wallMs = 0;
    qint64 monotonicMs = 0;
};

// What the core keeps of the blocks: the sample histories (device channels,
// montage, filtered; rings bounded by storage time x rate) that the get...
// readers copy, and grab mode's take-and-clear stores (samples, spectra,
// rhythm windows, the two index histories), each one copy shared by every
// reader with a position per reader.
//
// Owned by its DudedeCore. The block pipeline appends on the core's thread
// under dataMutex; the readers here take dataMutex themselves and may run on
// any thread. Every store is guarded by dataMutex.
class CoreHistories
{
public:
    using Reader = ReaderCursors::Reader;

    explicit CoreHistories(DudedeCore& core)
        : core(core)
    {
    }

    // Bounds every sample store (and the index histories) to cap values per channel.
    void resize_locked(int cap);

    QList<QList<float>> getRawDeviceData();
    QList<QList<float>> getRawData();
    QList<QList<float>> getFilteredData();
    QList<TimestampedData> getSpectrumData();
    QList<QList<float>> grabFilteredData(Reader reader, qint64* skipped);
    QList<QList<float>> grabOriginalData(Reader reader, qint64* skipped);
    QList<TimestampedData> grabSpectrumData(Reader reader, qint64* skipped);
    QList<QList<StandartRhythmSample>> grabLastStandartRhythms(Reader reader, qint64* skipped);
    QList<RhythmNormSample> grabMetaIndexData(int index, Reader reader, qint64* skipped);
    void releaseReader(Reader reader);
    void setReaderTimeouts(qint64 idleMs, qint64 forgetMs);

    std::vector<RingBuffer<float>> rawDeviceBuffer;
    std::vector<RingBuffer<float>> montageBuffer;
    std::vector<RingBuffer<float>> filteredBuffer;
    // Grab mode's take-and-clear stores, each shared by every reader.
    CursorFifo<float> grabOriginalStore;
    CursorFifo<float> grabFilteredStore;
    // Grab mode's spectra: per window its times and every channel's spectrum.
    CursorHistory<float, SpectrumTime> spectrumHistory;
    // Grab mode's rhythm samples: per window its time and one run of samples.
    CursorHistory<StandartRhythmSample, qint64> rhythmHistory;
    CursorFifo<RhythmNormSample> metaHistory[2];

private:
    DudedeCore& core;
};
