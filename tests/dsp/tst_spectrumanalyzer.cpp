/*
 * Qt Test cases for SpectrumAnalyzer and the FFT plans beneath it. Helpers in the anonymous
 * namespace configure an analyser with the standard rhythm bands, synthesise sums of sines, and
 * give a double-precision reference DFT with an error bound for single-precision results. Analyser
 * cases feed samples through addDataSample or processSamples, count windows through the
 * spectrumCalculated signal, and read spectra and rhythm shares back. Plan cases run RealFftPlan
 * and FftPlan once for each SIMD variant that availableSimd reports and compare them with the
 * reference DFT. One case compares against precomputed numpy spectra read from a reference file.
 */
#include "dudedecommon.h"
#include "realfftplan.h"
#include "referencedata.h"
#include "spectrumanalyzer.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Makes the protected rhythmArrayIndexes public so tests can read the band-to-bin mapping
// directly.
class ProbeAnalyzer : public SpectrumAnalyzer
{
public:
    using SpectrumAnalyzer::rhythmArrayIndexes;
};

// Adds every standard rhythm band under channel O1, then sets the rate, taper percent, window
// length in seconds and step in seconds. The sizes in samples follow from the rate; for example,
// 250 Hz with 4 s and 0.2 s gives 1000 and 50.
void configure(SpectrumAnalyzer& a, float rate, float window, float step, float percent)
{
    a.setChannelName(QStringLiteral("O1"));
    for (const RhythmRef& r : DudedeCommon::StandardRhythms())
        a.addRhythm(r.name, r.low, r.high);
    a.setDataFrequency(rate);
    a.setSmoothingWindowPercent(percent);
    a.setWindowSize(window);
    a.setWindowStep(step);
}

// Returns n samples, each equal to offset plus the sum of amp·sin(2π·f·i/rate) over all parts.
QList<float> sines(int n, float rate, const QList<std::pair<double, double>>& parts, double offset = 0.0)
{
    QList<float> x;
    for (int i = 0; i < n; ++i) {
        double v = offset;
        for (const auto& [f, amp] : parts)
            v += amp * std::sin(2.0 * std::numbers::pi * f * i / rate);
        x.append(float(v));
    }
    return x;
}

// Reference DFT in double of real or complex input at the bins asked for; the
// phase index j·k is reduced modulo n before the table lookup, so large n keep
// full accuracy.
class ReferenceDft
{
public:
    // Precomputes the n unit roots e^(−2πi·m/n) once, so each bin costs n complex multiplications
    // with no trigonometry.
    explicit ReferenceDft(int n) : m_n(n)
    {
        for (int m = 0; m < n; ++m)
            m_unit.push_back(std::polar(1.0, -2.0 * std::numbers::pi * m / n));
    }
    template <typename T>
    std::complex<double> bin(const std::vector<T>& x, int k) const
    {
        std::complex<double> sum = 0;
        // Uses 64-bit phase arithmetic. Every k asked for is below n, so a single subtraction
        // keeps the running phase inside the table.
        const std::int64_t step = k;
        std::int64_t phase = 0;
        for (int j = 0; j < m_n; ++j) {
            sum += std::complex<double>(x[size_t(j)]) * m_unit[size_t(phase)];
            phase += step;
            if (phase >= m_n)
                phase -= m_n;
        }
        return sum;
    }

private:
    int m_n;
    std::vector<std::complex<double>> m_unit;
};

// Every bin of small transforms; for large ones the edges, the quarter points
// and a spread of others.
QList<int> binsToCheck(int n, int count)
{
    QList<int> bins;
    // Up to 4096 every bin is compared. Beyond that, the reference DFT's n² cost limits the check
    // to sample bins. For n = 131072 that is 8 fixed bins plus every 2999th bin from bin 3, which
    // adds 22 more.
    if (n <= 4096) {
        for (int k = 0; k < count; ++k)
            bins.append(k);
        return bins;
    }
    for (int k : {0, 1, 2, n / 4 - 1, n / 4, n / 4 + 1, count - 2, count - 1})
        bins.append(k);
    for (int k = 3; k < count - 2; k += 2999)
        bins.append(k);
    return bins;
}

// Rounding error of a sound single-precision FFT stays below a few ulps times
// log2(n) of the spectrum's norm (sqrt(n) times the input's); a wrong twiddle
// or a misplaced bin is off by about the size of a bin.
template <typename T>
double roundingBound(const std::vector<T>& x)
{
    double energy = 0;
    for (const T& v : x)
        energy += std::norm(std::complex<double>(v));
    const double n = double(x.size());
    // 6e-8 is close to float's unit roundoff of 2^−24 and is given a factor of 4 as headroom. With
    // input energy E, the bound is 2.4e-7 · log2(n) · sqrt(n · E).
    return 4.0 * 6e-8 * std::max(1.0, std::log2(n)) * std::sqrt(n) * std::sqrt(energy);
}

// Adds one data row for each SIMD variant the machine offers and each size, named like "<variant>
// n=<size>", with the variant passed as its int value.
void addSimdRows(const QList<int>& sizes)
{
    QTest::addColumn<int>("simd");
    QTest::addColumn<int>("n");
    for (FftSimd simd : FftPlan::availableSimd()) {
        for (int n : sizes)
            QTest::addRow("%s n=%d", FftPlan::simdName(simd), n) << int(simd) << n;
    }
}

} // namespace

class TestSpectrumAnalyzer : public QObject
{
    Q_OBJECT
private slots:
    void setterLimits();
    void derivedSizes_data();
    void derivedSizes();
    void bandEdges();
    void constantInputGivesNothing();
    void binCentredSine_data();
    void binCentredSine();
    void rhythmSharesOfMixture();
    void bandAboveLastBinIsEmpty();
    void everyCompleteWindowIsProcessed();
    void blockSplitInvariance();
    void tinyWindows();
    void againstNumpy();
    void fftMatchesDft();
    void realFftMatchesDft_data();
    void realFftMatchesDft();
    void complexFftMatchesDft_data();
    void complexFftMatchesDft();
    void planRejectsBadSizes();
    void heldResultsSurviveLaterWindows();
    void stepLongerThanWindow();
    void processSamplesMatchesAddDataSample();
};

// Out-of-range settings are clamped: the window to at least 0.1 s, the step to at least 0.01 s and
// the taper percent to 0..50. A negative rate leaves no window samples and no bin width.
void TestSpectrumAnalyzer::setterLimits()
{
    SpectrumAnalyzer a;
    QCOMPARE(a.getFrequencyStep(), 0.0f);
    a.setWindowSize(0.05f);
    QCOMPARE(a.getWindowSize(), 0.1f);
    a.setWindowStep(0);
    QCOMPARE(a.getWindowStep(), 0.01f);
    a.setSmoothingWindowPercent(80);
    QCOMPARE(a.getSmoothingWindowPercent(), 50.0f);
    a.setSmoothingWindowPercent(-5);
    QCOMPARE(a.getSmoothingWindowPercent(), 0.0f);
    a.setDataFrequency(-1);
    QCOMPARE(a.windowSamples(), 0);
    QCOMPARE(a.getFrequencyStep(), 0.0f);
    // Unconfigured: samples are not kept and nothing is computed.
    QVERIFY(a.addDataSample(QList<float>(5000, 1.0f)).isEmpty());
}

void TestSpectrumAnalyzer::derivedSizes_data()
{
    QTest::addColumn<float>("rate");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("s");
    QTest::addColumn<int>("nfft");
    QTest::addColumn<int>("bins");
    QTest::addColumn<float>("binWidth");
    // Each row uses a 4 s window and a 0.2 s step. n is 4·rate and s is 0.2·rate, where 51.2 gives
    // 51. nfft is the next power of two at or above n, bins is nfft/2 + 1 and the bin width is
    // rate/nfft, e.g. 125/512 = 0.244140625.
    QTest::newRow("125 Hz") << 125.0f << 500 << 25 << 512 << 257 << 0.244140625f;
    QTest::newRow("250 Hz") << 250.0f << 1000 << 50 << 1024 << 513 << 0.244140625f;
    QTest::newRow("256 Hz, no zero fill") << 256.0f << 1024 << 51 << 1024 << 513 << 0.25f;
    QTest::newRow("500 Hz") << 500.0f << 2000 << 100 << 2048 << 1025 << 0.244140625f;
    QTest::newRow("1000 Hz") << 1000.0f << 4000 << 200 << 4096 << 2049 << 0.244140625f;
}

void TestSpectrumAnalyzer::derivedSizes()
{
    QFETCH(float, rate);
    QFETCH(int, n);
    QFETCH(int, s);
    QFETCH(int, nfft);
    QFETCH(int, bins);
    QFETCH(float, binWidth);
    SpectrumAnalyzer a;
    configure(a, rate, 4.0f, 0.2f, 10.0f);
    QCOMPARE(a.windowSamples(), n);
    QCOMPARE(a.stepSamples(), s);
    QCOMPARE(a.nfft(), nfft);
    QCOMPARE(a.getFrequencies().size(), bins);
    QCOMPARE(a.getFrequencyStep(), binWidth);
    // The static helper must agree with the size the configured analyser chose.
    QCOMPARE(SpectrumAnalyzer::CalcSpectrumNFFT(rate, n), nfft);
}

void TestSpectrumAnalyzer::bandEdges()
{
    ProbeAnalyzer a;
    configure(a, 256.0f, 4.0f, 0.2f, 0.0f);
    // The bin at exactly 8 Hz (index 32) opens alpha and closes theta.
    QCOMPARE(a.rhythmArrayIndexes(8.0f, 14.0f), std::make_pair(32, 56));
    QCOMPARE(a.rhythmArrayIndexes(4.0f, 8.0f), std::make_pair(16, 32));

    QList<float> x = sines(1024, 256.0f, {{8.0, 10.0}});
    a.addDataSample(x);
    const QMap<QString, float> shares = a.getLastRhythms();
    QVERIFY2(shares.value(QStringLiteral("alpha")) > 99.0f, qPrintable(QString::number(shares.value("alpha"))));
    QVERIFY(shares.value(QStringLiteral("theta")) < 0.5f);
}

// A constant has only a mean, which the analyser removes. All 513 bins are therefore exactly 0, no
// shares are reported and a custom band gives 0.
void TestSpectrumAnalyzer::constantInputGivesNothing()
{
    SpectrumAnalyzer a;
    configure(a, 256.0f, 4.0f, 0.2f, 10.0f);
    const QList<float> spectrum = a.addDataSample(QList<float>(1024, 1.0f));
    QCOMPARE(spectrum.size(), 513);
    for (float v : spectrum)
        QCOMPARE(v, 0.0f);
    QVERIFY(a.getLastRhythms().isEmpty());
    QCOMPARE(a.calculateCustomRhythm(8.0f, 14.0f), 0.0f);
}

void TestSpectrumAnalyzer::binCentredSine_data()
{
    QTest::addColumn<float>("percent");
    QTest::addColumn<float>("neighbour");
    // Without a taper the neighbour bins hold 0; with the full Hann taper they hold half the peak,
    // while the peak itself stays at the sine's amplitude.
    QTest::newRow("no taper") << 0.0f << 0.0f;
    QTest::newRow("full Hann taper") << 50.0f << 0.5f;
}

void TestSpectrumAnalyzer::binCentredSine()
{
    QFETCH(float, percent);
    QFETCH(float, neighbour);
    const float amplitude = 37.5f;
    SpectrumAnalyzer a;
    configure(a, 256.0f, 4.0f, 0.2f, percent);
    // The 120 offset checks mean removal: bin 0 must stay near zero, like every bin away from 40.
    const QList<float> s = a.addDataSample(sines(1024, 256.0f, {{10.0, amplitude}}, 120.0));
    const int bin = 40; // 10 Hz at 0.25 Hz per bin
    QVERIFY2(std::fabs(s[bin] - amplitude) < 1e-3f * amplitude, qPrintable(QString::number(s[bin])));
    QVERIFY(std::fabs(s[bin - 1] - neighbour * amplitude) < 1e-3f * amplitude);
    QVERIFY(std::fabs(s[bin + 1] - neighbour * amplitude) < 1e-3f * amplitude);
    for (int k = 0; k < s.size(); ++k) {
        if (std::abs(k - bin) > 1)
            QVERIFY2(s[k] < 1e-3f * amplitude, qPrintable(QStringLiteral("bin %1: %2").arg(k).arg(s[k])));
    }
}

void TestSpectrumAnalyzer::rhythmSharesOfMixture()
{
    SpectrumAnalyzer a;
    configure(a, 256.0f, 4.0f, 0.2f, 0.0f);
    a.setOutputRhythmsValues(true);
    // One bin-centred sine per rhythm: delta 2, theta 6, alpha 10, beta 20, gamma 40 Hz.
    a.addDataSample(sines(1024, 256.0f, {{2, 10}, {6, 20}, {10, 30}, {20, 40}, {40, 50}}));
    const QMap<QString, float> r = a.getLastRhythms();
    const QMap<QString, float> expected {{"delta", 10}, {"theta", 20}, {"alpha", 30}, {"beta", 40}, {"gamma", 50}};
    // The sum is 150, the total of the five amplitudes, so each share is amplitude·100/150; for
    // example, alpha gives 30·100/150 = 20.
    QVERIFY(std::fabs(r.value(QStringLiteral("sum")) - 150.0f) < 0.01f);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const float share = it.value() * 100.0f / 150.0f;
        QVERIFY2(std::fabs(r.value(it.key()) - share) < 0.01f,
                 qPrintable(QStringLiteral("%1: %2 vs %3").arg(it.key()).arg(r.value(it.key())).arg(share)));
    }
    // calculateCustomRhythm gives a fraction, not a percentage: alpha's 30 out of 150 is 0.2.
    QVERIFY(std::fabs(a.calculateCustomRhythm(8.0f, 14.0f) - 0.2f) < 1e-4f);
    // Only the 10 Hz sine lies in alpha, so the weighted mean frequency is 10 Hz; an unknown
    // rhythm name gives 0.
    QVERIFY(std::fabs(a.calcWeightedAverageFrequency(QStringLiteral("alpha")) - 10.0f) < 1e-3f);
    QCOMPARE(a.calcMaximumDominantFrequency(QStringLiteral("beta"), 0.0), 20.0f);
    QCOMPARE(a.calcMaximumDominantFrequency(QStringLiteral("nothing"), 0.0), 0.0f);
    QCOMPARE(a.getLastRhythmsValues().value(QStringLiteral("alpha")).size(), 24); // 8 .. 13.75 Hz
}

void TestSpectrumAnalyzer::bandAboveLastBinIsEmpty()
{
    SpectrumAnalyzer a;
    // At 64 Hz the last bin is 32 Hz, below beta's 35 Hz top edge. Beta is reported as 0 while
    // still present in the map, which the -1 default tells apart from a missing key.
    configure(a, 64.0f, 4.0f, 0.2f, 0.0f);
    a.addDataSample(sines(256, 64.0f, {{20, 10}, {10, 10}}));
    const QMap<QString, float> r = a.getLastRhythms();
    QCOMPARE(r.value(QStringLiteral("beta"), -1.0f), 0.0f);
    QVERIFY(r.value(QStringLiteral("alpha")) > 40.0f);
}

void TestSpectrumAnalyzer::everyCompleteWindowIsProcessed()
{
    SpectrumAnalyzer a;
    configure(a, 250.0f, 4.0f, 0.2f, 10.0f); // N = 1000, S = 50
    QSignalSpy spy(&a, &SpectrumAnalyzer::spectrumCalculated);
    const QList<float> x = sines(20000, 250.0f, {{10, 5}});
    // The first window needs all 1000 samples: 999 give nothing, and the 1000th produces one
    // window.
    QVERIFY(a.addDataSample(x.mid(0, 999)).isEmpty());
    QVERIFY(!a.addDataSample(x.mid(999, 1)).isEmpty());
    QCOMPARE(spy.count(), 1);
    // Two steps in one block give two windows at once; an empty block gives none.
    QVERIFY(!a.addDataSample(x.mid(1000, 100)).isEmpty());
    QCOMPARE(spy.count(), 3);
    QVERIFY(a.addDataSample({}).isEmpty());
    QCOMPARE(spy.count(), 3);
    // A long burst is worked off completely instead of piling up in the buffer.
    a.addDataSample(x.mid(1100, 18900));
    // 18900 samples at a step of 50 complete 378 more windows, all within this one call.
    QCOMPARE(spy.count(), 3 + 18900 / 50);
    QVERIFY(a.addDataSample({}).isEmpty());
}

// Blocks of 13, 33, 53, 73 and 93 samples in turn must give the same spectra, bit for bit, as one
// block of 3000. At 250 Hz, N = 500 and S = 75, so there are (3000 − 500) / 75 + 1 = 34 windows.
void TestSpectrumAnalyzer::blockSplitInvariance()
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 10.0f);
    QList<float> x;
    for (int i = 0; i < 3000; ++i)
        x.append(noise(rng) + 200.0f);

    SpectrumAnalyzer whole;
    configure(whole, 250.0f, 2.0f, 0.3f, 25.0f);
    QSignalSpy wholeSpy(&whole, &SpectrumAnalyzer::spectrumCalculated);
    whole.addDataSample(x);

    SpectrumAnalyzer pieces;
    configure(pieces, 250.0f, 2.0f, 0.3f, 25.0f);
    QSignalSpy pieceSpy(&pieces, &SpectrumAnalyzer::spectrumCalculated);
    for (qsizetype pos = 0, k = 0; pos < x.size(); pos += 13 + (k++ % 5) * 20)
        pieces.addDataSample(x.mid(pos, 13 + (k % 5) * 20));

    QCOMPARE(pieceSpy.count(), wholeSpy.count());
    QVERIFY(wholeSpy.count() > 10);
    for (int i = 0; i < wholeSpy.count(); ++i)
        QCOMPARE(pieceSpy.at(i).at(0).value<QList<float>>(), wholeSpy.at(i).at(0).value<QList<float>>());
}

void TestSpectrumAnalyzer::tinyWindows()
{
    SpectrumAnalyzer three;
    configure(three, 30.0f, 0.1f, 0.1f, 0.0f); // N = 3, NFFT = 4
    QCOMPARE(three.nfft(), 4);
    // A 4-point transform has 4/2 + 1 = 3 bins.
    QCOMPARE(three.addDataSample({1, 5, 2}).size(), 3);

    SpectrumAnalyzer two;
    configure(two, 20.0f, 0.1f, 0.1f, 0.0f); // N = 2: no spectrum is computed
    QSignalSpy spy(&two, &SpectrumAnalyzer::spectrumCalculated);
    QVERIFY(two.addDataSample({1, 5}).isEmpty()); // the previous spectrum, still empty
    QCOMPARE(spy.count(), 1);

    // A step shorter than one sample still advances by one.
    SpectrumAnalyzer slow;
    configure(slow, 10.0f, 0.5f, 0.01f, 0.0f); // N = 5, S = 0
    QSignalSpy slowSpy(&slow, &SpectrumAnalyzer::spectrumCalculated);
    slow.addDataSample(QList<float>(9, 1.0f));
    // With the step taken as one sample, 9 samples hold windows ending at samples 5 through 9,
    // five in all.
    QCOMPARE(slowSpy.count(), 5);
}

void TestSpectrumAnalyzer::againstNumpy()
{
    // Each reference case is three lines: a "case" line with rate, window length and taper
    // percent, then the input samples, then numpy's expected spectrum. The window equals the input
    // length, so one call computes exactly one spectrum.
    const QList<ReferenceLine> lines = readReference(QStringLiteral("spectrum.txt"));
    int checked = 0;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i].tag != QLatin1String("case"))
            continue;
        const float rate = lines[i].words[0].toFloat();
        const float window = lines[i].words[1].toFloat();
        const float percent = lines[i].words[2].toFloat();
        const QList<float> input = toFloat(lines[i + 1].values);
        const QList<double>& expected = lines[i + 2].values;
        SpectrumAnalyzer a;
        configure(a, rate, window, 1.0f, percent);
        QCOMPARE(a.windowSamples(), input.size());
        const QList<float> got = a.addDataSample(input);
        double peak = 0;
        for (double v : expected)
            peak = std::max(peak, v);
        // Single-precision FFT against numpy's double one: relative to the largest bin.
        const double d = maxAbsDifference(got, expected);
        QVERIFY2(d < 2e-5 * peak, qPrintable(QStringLiteral("%1 Hz, %2 s, %3 %: differs by %4 (peak %5)")
                                                 .arg(rate).arg(window).arg(percent).arg(d).arg(peak)));
        ++checked;
    }
    // All five cases in the file must have been found, so a shortened file fails.
    QCOMPARE(checked, 5);
}

void TestSpectrumAnalyzer::fftMatchesDft()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Compares the analyser's own complex fft with a direct double-precision DFT for sizes 2, 8
    // and 1024, allowing an error of 1e-5 · n.
    for (int n : {2, 8, 1024}) {
        std::vector<std::complex<float>> in(static_cast<size_t>(n));
        for (auto& c : in)
            c = {u(rng), u(rng)};
        std::vector<std::complex<float>> out(static_cast<size_t>(n));
        std::vector<std::complex<float>> copy = in;
        SpectrumAnalyzer::fft(n, copy.data(), out.data());
        double worst = 0;
        for (int k = 0; k < n; ++k) {
            std::complex<double> x = 0;
            for (int j = 0; j < n; ++j)
                x += std::complex<double>(in[size_t(j)]) * std::polar(1.0, -2.0 * std::numbers::pi * j * k / n);
            worst = std::max(worst, std::abs(x - std::complex<double>(out[size_t(k)])));
        }
        QVERIFY2(worst < 1e-5 * n, qPrintable(QStringLiteral("n %1: %2").arg(n).arg(worst)));
    }
    std::complex<float> w;
    // make_w(k, n) gives e^(−2πi·k/n): k = 0 gives 1, and k = 2 of 8 is a quarter turn, −i.
    SpectrumAnalyzer::make_w(0, 8, w);
    QCOMPARE(w, std::complex<float>(1.0f, 0.0f));
    SpectrumAnalyzer::make_w(2, 8, w);
    QVERIFY(std::abs(w - std::complex<float>(0.0f, -1.0f)) < 1e-6f);
}

void TestSpectrumAnalyzer::realFftMatchesDft_data()
{
    // Sizes run from 1 to 131072; the largest exercises the reference DFT's modular phase and the
    // sampled bin check.
    addSimdRows({1, 2, 4, 8, 16, 32, 64, 128, 256, 1024, 4096, 131072});
}

void TestSpectrumAnalyzer::realFftMatchesDft()
{
    QFETCH(int, simd);
    QFETCH(int, n);
    RealFftPlan plan;
    QVERIFY(plan.init(n, FftSimd(simd)));
    QCOMPARE(plan.simd(), FftSimd(simd));
    QCOMPARE(plan.bins(), n / 2 + 1);
    std::mt19937 rng {unsigned(n)};
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // An offset makes bin 0 large, as an EEG window's is before mean removal.
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x)
        v = 3.0f + u(rng);
    // re and im are prefilled with -1, so a bin the transform fails to write stands out.
    std::vector<float> re(size_t(plan.bins()), -1.0f);
    std::vector<float> im(size_t(plan.bins()), -1.0f);
    plan.transform(x.data(), re.data(), im.data());

    const ReferenceDft dft(n);
    double worst = 0;
    int worstBin = -1;
    for (int k : binsToCheck(n, plan.bins())) {
        const double d = std::abs(dft.bin(x, k) - std::complex<double>(re[size_t(k)], im[size_t(k)]));
        if (d > worst) {
            worst = d;
            worstBin = k;
        }
    }
    const double bound = roundingBound(x);
    QVERIFY2(worst <= bound,
             qPrintable(QStringLiteral("bin %1 off by %2 (bound %3)").arg(worstBin).arg(worst).arg(bound)));
    // Bins 0 and n/2 of real input are real.
    QCOMPARE(im[0], 0.0f);
    QCOMPARE(im[size_t(plan.bins() - 1)], 0.0f);

    // The interleaved form gives the same numbers.
    std::vector<std::complex<float>> packed(size_t(plan.bins()));
    plan.transform(x.data(), packed.data());
    for (int k = 0; k < plan.bins(); ++k)
        QCOMPARE(packed[size_t(k)], std::complex<float>(re[size_t(k)], im[size_t(k)]));

    std::vector<float> magnitude(size_t(plan.bins()));
    // Unscaled magnitudes must equal hypot(re, im) to within a relative 1e-6.
    plan.magnitudes(re.data(), im.data(), plan.bins(), magnitude.data());
    for (int k = 0; k < plan.bins(); ++k)
        QVERIFY(std::fabs(magnitude[size_t(k)] - std::hypot(re[size_t(k)], im[size_t(k)]))
                <= 1e-6f * std::max(1.0f, magnitude[size_t(k)]));
    // Scaled form, written over its input as the analyser does.
    plan.magnitudes(re.data(), im.data(), plan.bins(), re.data(), 2.0f, float(n));
    for (int k = 0; k < plan.bins(); ++k)
        QVERIFY(std::fabs(re[size_t(k)] - 2.0f * magnitude[size_t(k)] / float(n))
                <= 1e-6f * std::max(1e-3f, re[size_t(k)]));

    // The double-precision gain rounds exactly as the scalar expression does.
    std::vector<float> scaled = x;
    const double gain = 1.0 / 0.95;
    plan.scale(scaled.data(), n, gain);
    for (int i = 0; i < n; ++i)
        QCOMPARE(scaled[size_t(i)], float(double(x[size_t(i)]) * gain));
    // So does the mean removal fused with it, the difference rounded to float
    // first, also in place.
    const std::vector<float> original = x;
    const float mean = 3.0f + u(rng);
    std::vector<float> centred(x.size());
    plan.offsetScale(original.data(), n, mean, gain, centred.data());
    plan.offsetScale(x.data(), n, mean, gain, x.data());
    for (int i = 0; i < n; ++i) {
        const float difference = original[size_t(i)] - mean;
        QCOMPARE(centred[size_t(i)], float(double(difference) * gain));
        QCOMPARE(x[size_t(i)], centred[size_t(i)]);
    }
    // And with a taper's weight per value between the two, rounded to float.
    std::vector<double> weights(x.size());
    for (double& w : weights)
        w = 0.5 + 0.5 * double(u(rng));
    std::vector<float> tapered(x.size());
    // Rounding order: the difference is rounded to float, then times the weight rounded to float,
    // then times the gain rounded to float.
    plan.offsetWeighScale(original.data(), weights.data(), n, mean, gain, tapered.data());
    for (int i = 0; i < n; ++i) {
        const float difference = original[size_t(i)] - mean;
        QCOMPARE(tapered[size_t(i)], float(double(float(double(difference) * weights[size_t(i)])) * gain));
    }
}

void TestSpectrumAnalyzer::complexFftMatchesDft_data()
{
    addSimdRows({1, 2, 4, 8, 16, 32, 64, 128, 512, 2048});
}

void TestSpectrumAnalyzer::complexFftMatchesDft()
{
    QFETCH(int, simd);
    QFETCH(int, n);
    FftPlan plan;
    QVERIFY(plan.init(n, FftSimd(simd)));
    std::mt19937 rng {unsigned(n) + 1};
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<std::complex<float>> x(static_cast<size_t>(n));
    for (auto& c : x)
        c = {u(rng), u(rng)};
    std::vector<std::complex<float>> out(static_cast<size_t>(n));
    plan.transform(x.data(), out.data());
    const ReferenceDft dft(n);
    double worst = 0;
    for (int k = 0; k < n; ++k)
        worst = std::max(worst, std::abs(dft.bin(x, k) - std::complex<double>(out[size_t(k)])));
    const double bound = roundingBound(x);
    QVERIFY2(worst <= bound, qPrintable(QStringLiteral("off by %1 (bound %2)").arg(worst).arg(bound)));

    // In place gives the same result.
    std::vector<std::complex<float>> inPlace = x;
    plan.transform(inPlace.data(), inPlace.data());
    // The comparison uses ==, so in-place output must match the out-of-place result bit for bit.
    QVERIFY(inPlace == out);
}

void TestSpectrumAnalyzer::planRejectsBadSizes()
{
    // Sizes that are not a positive power of two are refused and leave both plan types at size 0.
    for (int n : {0, -4, 3, 12, 1000}) {
        RealFftPlan real;
        QVERIFY2(!real.init(n), qPrintable(QString::number(n)));
        QCOMPARE(real.size(), 0);
        QCOMPARE(real.bins(), 0);
        FftPlan complex;
        QVERIFY(!complex.init(n));
        QCOMPARE(complex.size(), 0);
    }
    // A failed init empties a plan that held a size.
    RealFftPlan plan;
    QVERIFY(plan.init(64));
    QVERIFY(!plan.init(48));
    QCOMPARE(plan.size(), 0);
    QVERIFY(!FftPlan::availableSimd().empty());
    // The scalar variant must be listed first.
    QCOMPARE(FftPlan::availableSimd().front(), FftSimd::Scalar);
}

void TestSpectrumAnalyzer::heldResultsSurviveLaterWindows()
{
    // The analyser reuses its result storage when nobody holds it; what a caller
    // holds must keep the window it was taken from.
    SpectrumAnalyzer a;
    // At 256 Hz and 1 s, the bin width is 1 Hz, so bin k is k Hz.
    configure(a, 256.0f, 1.0f, 1.0f, 0.0f); // N = 256, one window per second
    const QList<float> alpha = sines(256, 256.0f, {{10.0, 20.0}});
    const QList<float> beta = sines(256, 256.0f, {{20.0, 20.0}});

    const QList<float> firstSpectrum = a.addDataSample(alpha);
    const QMap<QString, float> firstRhythms = a.getLastRhythms();
    const QList<float> firstCopy(firstSpectrum.begin(), firstSpectrum.end());
    QVERIFY(firstRhythms.value(QStringLiteral("alpha")) > 99.0f);

    a.addDataSample(beta);
    // firstSpectrum must still show the alpha window after the beta window has replaced the
    // analyser's own result.
    QCOMPARE(firstSpectrum, firstCopy);
    QVERIFY(firstRhythms.value(QStringLiteral("alpha")) > 99.0f);
    QVERIFY(a.getLastRhythms().value(QStringLiteral("beta")) > 99.0f);
    QVERIFY(a.lastRhythms().value(QStringLiteral("alpha")) < 0.5f);

    // Read through the views only, then again: values follow the signal.
    QVERIFY(a.processSamples(alpha.constData(), alpha.size()));
    QVERIFY(a.lastRhythms().value(QStringLiteral("alpha")) > 99.0f);
    // The map keeps six entries from one window to the next.
    QCOMPARE(a.lastRhythms().size(), 6);
    QVERIFY(a.processSamples(beta.constData(), beta.size()));
    QVERIFY(a.lastRhythms().value(QStringLiteral("beta")) > 99.0f);
    QCOMPARE(a.lastRhythms().size(), 6);
    QVERIFY(std::fabs(a.lastSpectrum()[20] - 20.0f) < 1e-3f); // bin 20 = 20 Hz

    // A silent window empties the map in place; the next one fills it again.
    QVERIFY(a.processSamples(QList<float>(256, 5.0f).constData(), 256));
    QVERIFY(a.lastRhythms().isEmpty());
    QVERIFY(a.processSamples(alpha.constData(), alpha.size()));
    QCOMPARE(a.lastRhythms().size(), 6);
}

void TestSpectrumAnalyzer::stepLongerThanWindow()
{
    // Windows start S samples apart even when S > N: the samples in between are
    // skipped, however the blocks are cut.
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    QList<float> x;
    for (int i = 0; i < 2000; ++i)
        x.append(noise(rng) + 10.0f * float(std::sin(i * 0.3)));
    SpectrumAnalyzer a;
    configure(a, 100.0f, 1.0f, 3.0f, 10.0f); // N = 100, S = 300
    QSignalSpy spy(&a, &SpectrumAnalyzer::spectrumCalculated);
    for (qsizetype pos = 0; pos < x.size(); pos += 37)
        a.addDataSample(x.mid(pos, 37));
    QCOMPARE(spy.count(), 7); // windows at 0, 300, ..., 1800

    SpectrumAnalyzer direct;
    configure(direct, 100.0f, 1.0f, 3.0f, 10.0f);
    for (int w = 0; w < spy.count(); ++w) {
        // Window w starts at sample 300·w; calculateSpectrum on that slice must reproduce the
        // emitted spectrum exactly.
        const QList<float> expected = direct.calculateSpectrum(x.mid(300 * w, 100));
        QCOMPARE(spy.at(w).at(0).value<QList<float>>(), expected);
    }
}

// Feeds the same 25-sample blocks to two analysers. processSamples must report a window exactly
// when addDataSample returns a spectrum, with equal spectrum and shares. N = 500 and S = 50 give
// (3000 − 500) / 50 + 1 = 51 windows.
void TestSpectrumAnalyzer::processSamplesMatchesAddDataSample()
{
    const QList<float> x = sines(3000, 250.0f, {{7.0, 12.0}, {23.0, 4.0}}, 55.0);
    SpectrumAnalyzer byList;
    configure(byList, 250.0f, 2.0f, 0.2f, 10.0f);
    SpectrumAnalyzer byPointer;
    configure(byPointer, 250.0f, 2.0f, 0.2f, 10.0f);
    int windows = 0;
    for (qsizetype pos = 0; pos < x.size(); pos += 25) {
        const QList<float> block = x.mid(pos, 25);
        const QList<float> s = byList.addDataSample(block);
        const bool processed = byPointer.processSamples(block.constData(), block.size());
        QCOMPARE(processed, !s.isEmpty());
        if (processed) {
            ++windows;
            QCOMPARE(byPointer.lastSpectrum(), s);
            QCOMPARE(byPointer.lastRhythms(), byList.getLastRhythms());
        }
    }
    QCOMPARE(windows, (3000 - 500) / 50 + 1);
}

QTEST_GUILESS_MAIN(TestSpectrumAnalyzer)
#include "tst_spectrumanalyzer.moc"
