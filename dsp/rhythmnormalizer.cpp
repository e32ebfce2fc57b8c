/*
 * Keeps a bounded history of clipped input values and, on each addValue, re-estimates the low and
 * top thresholds from the newest windows of that history, maps the value to a percentage between
 * them and averages the truncated integer percentages over a short window. init resets every
 * history and seeds the value history with alternating initial low and top values, so the first
 * estimates start from that range. Partial values collect between calls and are averaged into a
 * single addValue by addValueFromPartial.
 */
#include "rhythmnormalizer.h"

#include <algorithm>
#include <cmath>

RhythmNormalizer::RhythmNormalizer(float initLow, float initTop, float lowMin, float lowMax, int historySizeLow,
                                   float topMin, float topMax, int historySizeTop, int historySize,
                                   int smoothWindow, bool limitTo100)
{
    init(initLow, initTop, lowMin, lowMax, historySizeLow, topMin, topMax, historySizeTop, historySize,
         smoothWindow, limitTo100);
}

void RhythmNormalizer::init(float initLow, float initTop, float lowMin, float lowMax, int historySizeLow,
                            float topMin, float topMax, int historySizeTop, int historySize, int smoothWindow,
                            bool limitTo100)
{
    m_historySizeLow = historySizeLow;
    m_historySizeTop = historySizeTop;
    m_historySize = historySize;
    m_lowMin = lowMin;
    m_lowMax = lowMax;
    m_topMin = topMin;
    m_topMax = topMax;
    // The starting estimates are raised to their minimums but not limited to their maximums until
    // the first estimate is made.
    m_low = lowMin > initLow ? lowMin : initLow;
    m_top = topMin > initTop ? topMin : initTop;

    m_valueHistory.clear();
    m_lowHistory.clear();
    m_topHistory.clear();
    m_normalizedHistory.clear();
    m_smoothWindow.clear();
    m_partialValues.clear();
    if (historySize > 0) {
        // Enough pairs to fill the cap, rounded up: cap 1000 gives 500 pairs, cap 5 gives 3 pairs
        // (6 values), trimmed back to 5 on the first addValue.
        const int pairs = (historyCap() + 1) / 2;
        m_valueHistory.reserve(2 * pairs);
        for (int i = 0; i < pairs; ++i) {
            m_valueHistory.append(initLow);
            m_valueHistory.append(initTop);
        }
    }
    // Only the low byte is kept: 16 stays 16, 300 becomes 44, and 256 becomes 0, which addValue
    // treats as 1.
    m_smoothWindowSize = quint8(smoothWindow & 0xFF);
    m_limitTo100 = limitTo100;
}

int RhythmNormalizer::historyCap() const
{
    return std::min(m_historySize, MaxHistorySize);
}

void RhythmNormalizer::appendBounded(QList<float>& history, float value) const
{
    history.append(value);
    // At least one entry is kept even when the cap is 0 or negative.
    const qsizetype cap = std::max(1, historyCap());
    if (history.size() > cap)
        history.remove(0, history.size() - cap);
}

float RhythmNormalizer::addValue(float x, qint64 timestamp)
{
    if (!std::isfinite(x))
        return m_sample.average; // a broken window must not poison the estimates

    float v = x < 0.0f ? 0.0f : x;
    if (m_limitTo100 && v > 100.0f)
        v = 100.0f;

    m_valueHistory.append(v);
    const qsizetype cap = std::max(0, historyCap());
    if (m_valueHistory.size() > cap)
        m_valueHistory.remove(0, m_valueHistory.size() - cap);
    const int n = int(m_valueHistory.size());
    if (n == 0)
        return 0.0f;
    const float* h = m_valueHistory.constData();

    const int L = m_historySizeLow;
    // Skipped until the history holds L values. With L = 4 and values 10, 20, 30, 40 the mean is
    // 25, the values below it are 10 and 20, and low becomes 15; when all values are equal none is
    // below the mean and low stays as it was.
    if (L >= 1 && L <= n) {
        float m = 0.0f;
        for (int i = n - L; i < n; ++i)
            m += h[i] / float(L);
        float sum = 0.0f;
        int count = 0;
        for (int i = n - L; i < n; ++i) {
            if (h[i] < m) {
                sum += h[i];
                ++count;
            }
        }
        if (count > 0)
            m_low = std::min(std::max(sum / float(count), m_lowMin), m_lowMax);
    }
    const int T = m_historySizeTop;
    // The top window uses at-or-above, so it always has members: 10, 20, 30, 40 give mean 25 and
    // top 35, and equal values give a top equal to them.
    if (T >= 1 && T <= n) {
        float m = 0.0f;
        for (int i = n - T; i < n; ++i)
            m += h[i] / float(T);
        float sum = 0.0f;
        int count = 0;
        for (int i = n - T; i < n; ++i) {
            if (h[i] >= m) {
                sum += h[i];
                ++count;
            }
        }
        if (count > 0)
            m_top = std::min(std::max(sum / float(count), m_topMin), m_topMax);
    }
    // Keeps top - low positive, so the division below is never by zero and never flips the scale.
    if (m_low >= m_top)
        m_top = float(double(m_low) + 0.01);

    // With low 15 and top 35 a value of 30 maps to 75; results below 0 are raised to 0, and
    // results above 100 are cut only when the limit is on.
    float r = (v - m_low) * 100.0f / (m_top - m_low);
    if (m_limitTo100 && r > 100.0f)
        r = 100.0f;
    else
        r = std::max(0.0f, r);

    appendBounded(m_lowHistory, m_low);
    appendBounded(m_topHistory, m_top);
    appendBounded(m_normalizedHistory, r);
    m_lastValue = r;

    if (m_smoothWindowSize == 0)
        m_smoothWindowSize = 1;
    // Without the limit r is unbounded; keep its integer form representable.
    m_smoothWindow.append(int(std::min(r, 1.0e9f)));
    while (m_smoothWindow.size() > m_smoothWindowSize)
        m_smoothWindow.removeFirst();
    qint64 total = 0;
    for (int s : std::as_const(m_smoothWindow))
        total += s;
    // Integer division of integer percentages: a window holding 75 and 76 averages to 75, not
    // 75.5.
    const float average = float(total / qint64(m_smoothWindow.size()));

    // value is the clipped input, not the percentage; getLastValue holds the unsmoothed
    // percentage.
    m_sample.value = v;
    m_sample.low = m_low;
    m_sample.top = m_top;
    m_sample.average = average;
    m_sample.timestamp = timestamp;
    return average;
}

void RhythmNormalizer::addPartialValue(float value)
{
    if (std::isfinite(value))
        m_partialValues.append(value);
}

// Returns false and changes nothing when no partial values were collected; the smoothed result is
// left in sample().
bool RhythmNormalizer::addValueFromPartial(qint64 timestamp)
{
    const qsizetype k = m_partialValues.size();
    if (k == 0)
        return false;
    float sum = 0.0f;
    for (float v : std::as_const(m_partialValues))
        sum += v;
    m_partialValues.clear();
    addValue(sum / float(k), timestamp);
    return true;
}

// Shrinking a size trims a history only on its next append.
void RhythmNormalizer::setHistorySize(int size)
{
    m_historySize = std::clamp(size, 1, MaxHistorySize);
}

void RhythmNormalizer::setHistorySizeLow(int size)
{
    m_historySizeLow = std::clamp(size, 1, MaxHistorySize);
}

void RhythmNormalizer::setHistorySizeTop(int size)
{
    m_historySizeTop = std::clamp(size, 1, MaxHistorySize);
}
