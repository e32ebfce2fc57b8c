#pragma once

#include "dudedecoreresult.h"
#include "spinwaitmutex.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <vector>

class CustomBCIAlgorithm;
class DudedeCore;
class KVDWriter;

// What happens to a block: the device's lists go through the montage, the
// filter bank, the histories and grab stores, the spectra, rhythm shares,
// signal quality and indexes, the custom algorithms and formulas, and into
// the recording's files; the result is emitted and returned.
//
// Owned by its DudedeCore and runs on the core's thread. The block intake
// holds intakeMutex and then dataMutex (one block at a time); the *_locked
// functions run under dataMutex, the formulas with dataMutex released. The
// working storage here is reused from block to block, so the steady state
// allocates nothing.
class BlockPipeline
{
public:
    explicit BlockPipeline(DudedeCore& core)
        : core(core)
    {
    }

    DudedeDataResult addData(const QList<float>& data);
    DudedeDataResult addDataChannelWise(const QList<QList<float>>& block);
    // Runs with intakeMutex held and `lock` holding dataMutex; releases
    // dataMutex while the block's formula indexes run.
    DudedeDataResult addDataChannelWise_locked(const QList<QList<float>>& block, QMutexLocker<SpinWaitMutex>& lock);
    // The named values the formula being evaluated sees (intakeMutex holder only).
    const QMap<QString, double>& formulaValues() const { return m_formulaValues; }

private:
    // The formulas (DataType_Results indexes) of one window: gathered under
    // dataMutex, evaluated without it, their values stored under it again.
    struct FormulaRound
    {
        QList<CustomBCIAlgorithm*> formulas;
        QList<double> values;
        // The window's row of the derived-values table waits for the values.
        KVDWriter* kvdWriter = nullptr;
        QList<StandartRhythmSample> kvdRhythms;
        qint64 kvdTime = 0;
    };
    void runPipeline_locked(const QList<QList<float>>& block, DudedeDataResult& result, FormulaRound& round);
    // The block's montage channels into montageBlock (channel after channel).
    void computeMontage_locked(const QList<QList<float>>& block, qsizetype n);
    // Filters a block of channelCount channels of n samples each, in place,
    // every channel through its own chain.
    void filterBlock_locked(float* const* channels, int channelCount, int n);
    // Drops what the last block's result shares with the core's state, so
    // that state is updated in place instead of being copied.
    void releaseResult_locked();
    void evaluateWindowAlgorithms_locked(const QList<StandartRhythmSample>& rhythms,
                                         const QList<QList<float>>& spectra, FormulaRound& round);
    // The one helper here that runs without dataMutex (under intakeMutex).
    void evaluateFormulas(FormulaRound& round);
    void storeFormulaValues_locked(const FormulaRound& round);
    void writeKvdRow_locked(const QList<StandartRhythmSample>& rhythms, qint64 t);
    // The derived-values table's per-channel column names for the current
    // montage, KvdChannelColumns per channel.
    const QList<QString>& kvdColumns_locked();
    // The table's column for every value of a row with `rhythms` channels,
    // in the order writeKvdRow_locked writes them (-1: a name it lacks).
    const std::vector<int>& kvdRowColumns_locked(qsizetype rhythms);
    static constexpr int KvdChannelColumns = 7;

    DudedeCore& core;
    // The values the formulas of the running window read; touched only by
    // the block intake while it holds intakeMutex.
    QMap<QString, double> m_formulaValues;
    // Per-block working storage, kept from block to block so that the steady
    // state allocates nothing. The lists are handed out (signals, the result,
    // algorithms) and reused in place as long as nobody still holds them.
    std::vector<float> montageBlock;
    QList<QList<float>> filteredBlock;
    QList<QList<float>> rawBlock;
    std::vector<float*> filterChannels;
    QList<StandartRhythmSample> blockRhythms;
    DudedeDataResult blockResult;
    QStringList kvdColumnChannels;
    QList<QString> kvdColumnNames;
    int kvdColumnsVersion = 0;
    // What the row's columns were found for: the table's layout, the channel
    // count, the montage's names and the indexes' names.
    struct KvdRowColumns
    {
        quint64 layout = 0;
        qsizetype rhythms = -1;
        int columnsVersion = -1;
        QStringList algorithms;
        std::vector<int> columns;
    };
    KvdRowColumns kvdRow;
};
