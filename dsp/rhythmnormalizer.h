#pragma once

#include "rhythmnormsample.h"

#include <QList>
#include <QtGlobal>

// Turns a raw per-window value stream into a smoothed 0..100 index relative to its
// own recent history: a low estimate (mean of the recent values below their mean),
// a top estimate (mean of the newest values at or above their mean), the value
// placed linearly between them, then a short integer moving average.
// Every history is bounded; non-finite inputs are skipped. Used on the processing
// core's thread; its owner serialises access.
class RhythmNormalizer
{
public:
    // The longest history any setting may ask for.
    static constexpr int MaxHistorySize = 100000;

    explicit RhythmNormalizer(float initLow = 0.0f, float initTop = 100.0f, float lowMin = 0.0f,
                              float lowMax = 100.0f, int historySizeLow = 1000, float topMin = 0.0f,
                              float topMax = 100.0f, int historySizeTop = 10, int historySize = 1000,
                              int smoothWindow = 16, bool limitTo100 = true);

    void init(float initLow, float initTop, float lowMin, float lowMax, int historySizeLow, float topMin,
              float topMax, int historySizeTop, int historySize, int smoothWindow, bool limitTo100);

    float addValue(float value, qint64 timestamp);
    void addPartialValue(float value);
    bool addValueFromPartial(qint64 timestamp);
    void clearPartialValues() { m_partialValues.clear(); }
    int partialValuesCount() const { return int(m_partialValues.size()); }

    float getLow() const { return m_low; }
    float getTop() const { return m_top; }
    float getLastValue() const { return m_lastValue; }
    int getHistorySizeLow() const { return m_historySizeLow; }
    bool isLimitedTo100() const { return m_limitTo100; }
    QList<float> getHistoryOfLow() const { return m_lowHistory; }
    QList<float> getHistoryOfTop() const { return m_topHistory; }
    QList<float> getHistoryOfValues() const { return m_normalizedHistory; }

    void setHistorySize(int size);
    void setHistorySizeLow(int size);
    void setHistorySizeTop(int size);
    void setLimitTo100(bool on) { m_limitTo100 = on; }

    // The normaliser's current output sample; the processing core may rewrite it
    // (time stamp, and the index set to 0 after a long gap).
    RhythmNormSample& sample() { return m_sample; }
    const RhythmNormSample& sample() const { return m_sample; }

private:
    int historyCap() const;
    void appendBounded(QList<float>& history, float value) const;

    RhythmNormSample m_sample;
    QList<float> m_valueHistory;
    QList<float> m_lowHistory;
    QList<float> m_topHistory;
    QList<float> m_normalizedHistory;
    int m_historySize = 1000;
    int m_historySizeLow = 1000;
    int m_historySizeTop = 10;
    bool m_limitTo100 = true;
    float m_lastValue = 0.0f;
    quint8 m_smoothWindowSize = 16;
    QList<int> m_smoothWindow;
    float m_low = 0.0f;
    float m_top = 100.0f;
    float m_lowMin = 0.0f;
    float m_lowMax = 100.0f;
    float m_topMin = 0.0f;
    float m_topMax = 100.0f;
    QList<float> m_partialValues;
};
