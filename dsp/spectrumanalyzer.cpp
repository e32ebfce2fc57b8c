#include "spectrumanalyzer.h"

#include "sharedstorage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Longest window the analyser accepts: about 70 minutes at 1 kHz, and an FFT of
// 2^22 points; longer settings are clamped instead of overflowing.
constexpr float MaxWindowSamples = float(1 << 22);

int roundSamples(float rate, float seconds)
{
    const float product = std::min(rate * seconds, MaxWindowSamples);
    if (!(product > 0.0f))
        return 0;
    return int(std::lround(product));
}

// Sum in eight interleaved partial sums: the compiler keeps them in one or two
// vector registers instead of waiting on every addition, and the fixed order
// keeps results reproducible.
float sumOf(const float* x, qsizetype n)
{
    float part[8] = {};
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j)
            part[j] += x[i + j];
    }
    float tail = 0.0f;
    for (; i < n; ++i)
        tail += x[i];
    return ((part[0] + part[4]) + (part[2] + part[6])) + ((part[1] + part[5]) + (part[3] + part[7])) + tail;
}

} // namespace

SpectrumAnalyzer::SpectrumAnalyzer(QObject* parent) : QObject(parent) {}

void SpectrumAnalyzer::setDataFrequency(float value)
{
    m_rate = std::max(0.0f, value);
    refreshData();
}

void SpectrumAnalyzer::setWindowSize(float seconds)
{
    m_windowSize = std::max(0.1f, seconds);
    refreshData();
}

void SpectrumAnalyzer::setWindowStep(float seconds)
{
    m_windowStep = std::max(0.01f, seconds);
    refreshData();
}

void SpectrumAnalyzer::setSmoothingWindowPercent(float percent)
{
    m_taperPercent = std::isnan(percent) ? 0.0f : std::clamp(percent, 0.0f, 50.0f);
    refreshData();
}

void SpectrumAnalyzer::addRhythm(const QString& name, float low, float high)
{
    addRhythm(SpectrumRhythm(name, low, high));
}

void SpectrumAnalyzer::addRhythm(const SpectrumRhythm& rhythm)
{
    m_rhythms.append(rhythm);
    refreshData();
}

float SpectrumAnalyzer::getFrequencyStep() const
{
    return m_frequencies.size() < 2 ? 0.0f : m_frequencies[1];
}

void SpectrumAnalyzer::refreshData()
{
    m_buffer.clear();
    m_bufferStart = 0;
    m_windowSamples = roundSamples(m_rate, m_windowSize);
    m_stepSamples = roundSamples(m_rate, m_windowStep);
    m_nfft = CalcSpectrumNFFT(m_rate, m_windowSamples);
    m_frequencies = CalcSpectrumFrequencies(m_rate, m_windowSamples);
    rebuildRhythms();
    m_taperDirty = true;
    m_taper.clear();
    // Room for the consumed window kept until compaction, the next one and a block.
    m_buffer.reserve(size_t(2 * m_windowSamples) + 1024);
    m_fft.init(m_nfft); // NFFT 0 (not configured) leaves an empty plan
    m_fftInput.resize(size_t(m_fft.size()));
    m_fftRe.resize(size_t(m_fft.bins()));
    m_fftIm.resize(size_t(m_fft.bins()));
}

void SpectrumAnalyzer::rebuildRhythms()
{
    m_lowestFirstBin = int(m_frequencies.size());
    m_highestEndBin = 0;
    m_rhythmBins.clear();
    for (const SpectrumRhythm& r : std::as_const(m_rhythms))
        m_rhythmBins.append(rhythmArrayIndexes(r.low, r.high));
    m_shares.reserve(size_t(m_rhythms.size()));
}

std::pair<int, int> SpectrumAnalyzer::rhythmArrayIndexes(float low, float high)
{
    std::pair<int, int> range(0, 0);
    const int n = int(m_frequencies.size());
    for (int k = 0; k < n; ++k) {
        if (m_frequencies[k] >= low) {
            range.first = k;
            m_lowestFirstBin = std::min(m_lowestFirstBin, k);
            break;
        }
    }
    for (int k = 0; k < n; ++k) {
        if (m_frequencies[k] >= high) {
            range.second = k;
            m_highestEndBin = std::max(m_highestEndBin, k);
            break;
        }
    }
    return range;
}

QList<float> SpectrumAnalyzer::addDataSample(const QList<float>& samples)
{
    return processSamples(samples.constData(), samples.size()) ? m_lastSpectrum : QList<float>();
}

bool SpectrumAnalyzer::processSamples(const float* samples, qsizetype count)
{
    const int n = m_windowSamples;
    if (n < 1)
        return false; // not configured: a later configuration would discard them anyway
    if (count > 0)
        m_buffer.insert(m_buffer.end(), samples, samples + count);
    // A step below one sample would never advance.
    const int step = std::max(m_stepSamples, 1);
    bool processed = false;
    while (qsizetype(m_buffer.size()) - m_bufferStart >= n) {
        if (n > 2)
            computeSpectrum(m_buffer.data() + m_bufferStart);
        emit spectrumCalculated(m_lastSpectrum);
        m_bufferStart += step;
        processed = true;
    }
    if (m_bufferStart >= n || m_bufferStart >= qsizetype(m_buffer.size())) {
        const qsizetype drop = std::min(m_bufferStart, qsizetype(m_buffer.size()));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + drop);
        m_bufferStart -= drop;
    }
    return processed;
}

QList<float> SpectrumAnalyzer::calculateSpectrum(QList<float>&& window)
{
    if (window.size() != m_windowSamples) {
        m_lastSpectrum.clear();
        m_totalAmplitude = 0.0f;
        return m_lastSpectrum;
    }
    computeSpectrum(window.constData());
    return m_lastSpectrum;
}

void SpectrumAnalyzer::computeSpectrum(const float* window)
{
    // Refilled in place below when no copy of the last spectrum is held
    // elsewhere; clear() leaves such a copy its values.
    if (SharedStorage::holdsAlone(m_lastSpectrum))
        m_lastSpectrum.resize(0);
    else
        m_lastSpectrum.clear();
    m_totalAmplitude = 0.0f;
    const int n = m_windowSamples;
    if (n < 1 || m_fft.size() < n)
        return;

    float* x = m_fftInput.data();
    const float mean = sumOf(window, n) / float(n);

    const int taperLen = int(2.0 * n * std::min(std::max(double(m_taperPercent) / 100.0, 0.0), 0.5));
    if (taperLen >= 1 && taperLen <= n) {
        if (m_taper.isEmpty() || m_taperDirty) {
            m_taperDirty = false;
            m_taper.clear();
            float s = float(n - taperLen);
            for (int i = 0; i < taperLen; ++i) {
                const double w = double(float(0.5 * (1.0 - std::cos(i * (2.0 * std::numbers::pi / taperLen)))));
                m_taper.append(w);
                s = float(s + w);
            }
            m_taperGain = double(n) / double(s);
        }
        // One pass over the window: the mean removed, the taper on both ends
        // and the gain, each rounded to float in that order.
        const double* taper = m_taper.constData();
        const int half = taperLen / 2;
        const double gain = m_taperGain;
        const int end = n - taperLen + half; // where the second end begins
        m_fft.offsetWeighScale(window, taper, half, mean, gain, x);
        m_fft.offsetScale(window + half, end - half, mean, gain, x + half);
        m_fft.offsetWeighScale(window + end, taper + half, n - end, mean, gain, x + end);
    } else {
        for (int i = 0; i < n; ++i)
            x[i] = window[i] - mean;
    }

    // x past n is zero since refreshData.
    float* re = m_fftRe.data();
    float* im = m_fftIm.data();
    m_fft.transform(x, re, im);

    const int bins = std::min(int(m_frequencies.size()), m_fft.bins());
    m_lastSpectrum.resize(bins);
    float* a = m_lastSpectrum.data();
    m_fft.magnitudes(re, im, bins, a, 2.0f, float(n));
    rhythmsInto(m_lastSpectrum, m_lastRhythms);
    emit spectrumRhythmsCalculated(m_lastRhythms);
}

QMap<QString, float> SpectrumAnalyzer::calculateRhythms(const QList<float>& spectrum)
{
    QMap<QString, float> map;
    rhythmsInto(spectrum, map);
    return map;
}

void SpectrumAnalyzer::rhythmsInto(const QList<float>& spectrum, QMap<QString, float>& map)
{
    m_shares.clear();
    const int n = int(spectrum.size());
    if (m_lowestFirstBin < 0 || m_lowestFirstBin >= n || m_highestEndBin < 0 || m_highestEndBin >= n) {
        map.clear();
        return;
    }
    const float* bins = spectrum.constData();
    const float total = sumOf(bins, n);
    if (m_outputRhythmValues)
        m_lastRhythmValues[QStringLiteral("sum")] = spectrum;
    if (total <= 0.0f || std::isnan(total)) {
        map.clear();
        return;
    }
    for (qsizetype r = 0; r < m_rhythms.size(); ++r) {
        const auto [first, end] = m_rhythmBins[r];
        if (first < 0 || first >= n || end < 0 || end >= n)
            continue;
        const float band = end > first ? sumOf(bins + first, end - first) : 0.0f;
        m_shares.emplace_back(int(r), band * 100.0f / total);
        if (m_outputRhythmValues)
            m_lastRhythmValues[m_rhythms[r].name] = spectrum.mid(first, std::max(0, end - first));
    }
    m_totalAmplitude = total;

    // The keys of one window are those of the previous one as long as the
    // configuration stands: overwrite the values of an unshared map in place,
    // which allocates nothing, and start afresh only when a key would be left over.
    if (!SharedStorage::holdsAlone(map))
        map = QMap<QString, float>();
    const auto write = [&] {
        for (const auto& [r, share] : m_shares)
            map[m_rhythms[r].name] = share;
        map[QStringLiteral("sum")] = total;
    };
    write();
    qsizetype keys = 1;
    for (size_t i = 0; i < m_shares.size(); ++i) {
        const QString& name = m_rhythms[m_shares[i].first].name;
        bool repeated = name == QLatin1String("sum");
        for (size_t j = 0; j < i && !repeated; ++j)
            repeated = m_rhythms[m_shares[j].first].name == name;
        keys += repeated ? 0 : 1;
    }
    if (map.size() != keys) {
        map.clear();
        write();
    }
}

float SpectrumAnalyzer::calculateCustomRhythm(float low, float high)
{
    if (m_lastSpectrum.isEmpty())
        return 0.0f;
    const auto [first, end] = rhythmArrayIndexes(low, high);
    const qsizetype stop = std::min<qsizetype>(end, m_lastSpectrum.size());
    const float band = stop > first ? sumOf(m_lastSpectrum.constData() + first, stop - first) : 0.0f;
    if (m_totalAmplitude <= 0.0f) {
        // No total stored by the rhythm step (no band registered, or a silent
        // window): use the sum of all bins, which is what that step would store.
        const float total = sumOf(m_lastSpectrum.constData(), m_lastSpectrum.size());
        m_totalAmplitude = total;
        if (!(total > 0.0f))
            return 0.0f;
    }
    return band / m_totalAmplitude;
}

int SpectrumAnalyzer::firstBandIndex(const QString& band) const
{
    for (qsizetype i = 0; i < m_rhythms.size(); ++i) {
        if (m_rhythms[i].name == band)
            return int(i);
    }
    return -1;
}

float SpectrumAnalyzer::calcWeightedAverageFrequency(const QString& band)
{
    const int index = firstBandIndex(band);
    if (index < 0)
        return 0.0f;
    const QList<float> values = m_lastRhythmValues.value(band);
    if (values.isEmpty())
        return 0.0f;
    const int first = m_rhythmBins[index].first;
    float weighted = 0.0f;
    float sum = 0.0f;
    for (qsizetype j = 0; j < values.size() && first + j < m_frequencies.size(); ++j) {
        weighted += values[j] * m_frequencies[first + j];
        sum += values[j];
    }
    return sum != 0.0f ? weighted / sum : 0.0f;
}

float SpectrumAnalyzer::calcMaximumDominantFrequency(const QString& band, double step)
{
    const int index = firstBandIndex(band);
    if (index < 0)
        return 0.0f;
    const QList<float> values = m_lastRhythmValues.value(band);
    if (values.isEmpty())
        return 0.0f;
    const int first = m_rhythmBins[index].first;
    const float firstFrequency = first < m_frequencies.size() ? m_frequencies[first] : 0.0f;
    if (step <= 0.0) {
        qsizetype best = 0;
        for (qsizetype j = 1; j < values.size(); ++j) {
            if (double(values[j]) > double(values[best]))
                best = j;
        }
        return first + best < m_frequencies.size() ? m_frequencies[first + best] : 0.0f;
    }
    // Groups of as many bins as the step spans (at least one); the group with the
    // largest sum wins and its start frequency is returned.
    const double binWidth = getFrequencyStep();
    const qsizetype group = binWidth > 0.0 ? std::max<qsizetype>(1, qsizetype(std::lround(step / binWidth))) : 1;
    double bestSum = -1.0;
    qsizetype bestGroup = 0;
    for (qsizetype g = 0; g * group < values.size(); ++g) {
        double s = 0.0;
        for (qsizetype j = g * group; j < std::min(values.size(), (g + 1) * group); ++j)
            s += values[j];
        if (s > bestSum) {
            bestSum = s;
            bestGroup = g;
        }
    }
    return float(firstFrequency + bestGroup * step);
}

int SpectrumAnalyzer::CalcSpectrumNFFT(float rate, int n)
{
    Q_UNUSED(rate);
    if (n <= 0)
        return 0;
    // Integer search: log(n)/log(2) in floating point can land just above a whole
    // number for exact powers of two.
    int nfft = 1;
    while (nfft < n && nfft < (1 << 30))
        nfft <<= 1;
    return nfft;
}

float SpectrumAnalyzer::CalcSpectrumFrequenciesStep(float rate, int n)
{
    return CalcSpectrumFrequenciesStepFromNFFT(rate, CalcSpectrumNFFT(rate, n));
}

float SpectrumAnalyzer::CalcSpectrumFrequenciesStepFromNFFT(float rate, int nfft)
{
    return nfft > 0 ? rate / float(nfft) : 0.0f;
}

QList<float> SpectrumAnalyzer::CalcSpectrumFrequencies(float rate, int n)
{
    const int nfft = CalcSpectrumNFFT(rate, n);
    const float step = CalcSpectrumFrequenciesStepFromNFFT(rate, nfft);
    QList<float> list;
    const int count = nfft / 2 + 1;
    list.reserve(count);
    for (int k = 0; k < count; ++k)
        list.append(float(k) * step);
    return list;
}

void SpectrumAnalyzer::ConvertDataForFFt(int n, QList<float>& in, QList<std::complex<float>>& out)
{
    const qsizetype size = std::max<qsizetype>(n, in.size());
    if (out.size() < size)
        out.resize(size, {0.0f, 0.0f});
    for (qsizetype i = 0; i < in.size(); ++i)
        out[i] = {in[i], out[i].imag()};
}

void SpectrumAnalyzer::fft(int n, std::complex<float>* in, std::complex<float>* out)
{
    FftPlan plan;
    if (!plan.init(n))
        return;
    plan.transform(in, out);
}

void SpectrumAnalyzer::make_w(int k, int n, std::complex<float>& w)
{
    w = FftPlan::twiddle(k, n);
}
