#include "dudedecommon.h"
#include "referencedata.h"
#include "spectrumanalyzer.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>
#include <random>

namespace {

class ProbeAnalyzer : public SpectrumAnalyzer
{
public:
    using SpectrumAnalyzer::rhythmArrayIndexes;
};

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
};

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
    QVERIFY(std::fabs(r.value(QStringLiteral("sum")) - 150.0f) < 0.01f);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const float share = it.value() * 100.0f / 150.0f;
        QVERIFY2(std::fabs(r.value(it.key()) - share) < 0.01f,
                 qPrintable(QStringLiteral("%1: %2 vs %3").arg(it.key()).arg(r.value(it.key())).arg(share)));
    }
    QVERIFY(std::fabs(a.calculateCustomRhythm(8.0f, 14.0f) - 0.2f) < 1e-4f);
    QVERIFY(std::fabs(a.calcWeightedAverageFrequency(QStringLiteral("alpha")) - 10.0f) < 1e-3f);
    QCOMPARE(a.calcMaximumDominantFrequency(QStringLiteral("beta"), 0.0), 20.0f);
    QCOMPARE(a.calcMaximumDominantFrequency(QStringLiteral("nothing"), 0.0), 0.0f);
    QCOMPARE(a.getLastRhythmsValues().value(QStringLiteral("alpha")).size(), 24); // 8 .. 13.75 Hz
}

void TestSpectrumAnalyzer::bandAboveLastBinIsEmpty()
{
    SpectrumAnalyzer a;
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
    QCOMPARE(spy.count(), 3 + 18900 / 50);
    QVERIFY(a.addDataSample({}).isEmpty());
}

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
    QCOMPARE(slowSpy.count(), 5);
}

void TestSpectrumAnalyzer::againstNumpy()
{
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
    QCOMPARE(checked, 5);
}

void TestSpectrumAnalyzer::fftMatchesDft()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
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
    SpectrumAnalyzer::make_w(0, 8, w);
    QCOMPARE(w, std::complex<float>(1.0f, 0.0f));
    SpectrumAnalyzer::make_w(2, 8, w);
    QVERIFY(std::abs(w - std::complex<float>(0.0f, -1.0f)) < 1e-6f);
}

QTEST_GUILESS_MAIN(TestSpectrumAnalyzer)
#include "tst_spectrumanalyzer.moc"
