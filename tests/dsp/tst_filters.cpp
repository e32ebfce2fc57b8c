/*
 * Checks the four filter classes against worked numbers: their coefficients, impulse responses and
 * frequency magnitudes, each within a fixed tolerance. Helpers in the anonymous namespace build
 * any filter kind from a plain int, make a repeatable test signal or an impulse, filter a copy of
 * a list in place, and read a Butterworth magnitude from one stage through responseOf. Each data
 * slot feeds the slot of the same name without "_data" through QFETCH columns, so the names and
 * types on both sides must match. Several tests build filters from unusable settings and expect
 * them to report invalid and copy their input unchanged.
 */
#include "butterworthfilter.h"
#include "firfilter.h"
#include "iirfilter.h"
#include "notchfilter.h"
#include "referencedata.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace {

constexpr double CoefficientTolerance = 1e-5; // worked numbers are given to 6-7 digits
constexpr double MagnitudeTolerance = 5e-4;   // magnitudes are given to 4 digits

// These values are stored as plain ints in the blockSplitAndReset data rows and passed back to
// makeFilter.
enum Kind { Iir, ButterLow, ButterHigh, FirLow, FirHigh, Notch };

// Returns a new filter in its initial state on each call, so two instances of one kind can be
// compared sample for sample. The Butterworth cases pass the same cut-off twice. Notch, and any
// value no earlier case matches, gives a 50 Hz notch at 250 Hz with bandwidth 1.
std::unique_ptr<AbstractFilter> makeFilter(int kind)
{
    switch (kind) {
    case Iir: {
        QList<float> b {0.2f, 0.3f, 0.1f};
        QList<float> a {1.0f, -0.5f, 0.2f};
        // The pointer constructor empties b and a (see iirTakesOverLists), so these lists must not
        // be read after this call.
        return std::make_unique<IIRFilter>(&b, &a);
    }
    case ButterLow: return std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, 250.0f, 40.0f, 40.0f);
    case ButterHigh: return std::make_unique<ButterworthFilter>(AbstractFilter::HighPass, 4, 250.0f, 1.0f, 1.0f);
    case FirLow: return std::make_unique<FIRfilter>(AbstractFilter::LowPass, FIRfilter::Rectangular, 4, 250.0f, 40.0f);
    case FirHigh: return std::make_unique<FIRfilter>(AbstractFilter::HighPass, FIRfilter::Rectangular, 4, 250.0f, 1.0f);
    default: return std::make_unique<NotchFilter>(250.0f, 50.0f, 1.0f);
    }
}

// Gives the same samples on every run: an offset of 500, two sines with unrelated step sizes, and
// a ramp (i % 7) * 3 that repeats every 7 samples. For example, sample 0 is exactly 500.
QList<float> testSignal(int n)
{
    QList<float> x;
    for (int i = 0; i < n; ++i)
        x.append(float(500.0 + 40.0 * std::sin(i * 0.37) + 15.0 * std::sin(i * 1.9) + (i % 7) * 3.0));
    return x;
}

// x is taken by value, so the caller's list is left untouched. A count of -1 filters every sample
// of the list in place.
QList<float> run(AbstractFilter& f, QList<float> x)
{
    f.Process(&x, -1);
    return x;
}

// A unit sample followed by zeros. Filtering it returns the first n samples of the filter's
// impulse response.
QList<float> impulse(int n)
{
    QList<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

// Evaluates only one stage: secondStage for low-pass and firstStage for every other mode. The
// expected values in butterMagnitudes are checked against that single stage's response.
double magnitude(const ButterworthFilter& f, double freq, double fs)
{
    const IIRFilter* stage = f.mode() == AbstractFilter::LowPass ? f.secondStage() : f.firstStage();
    return std::abs(responseOf(stage, freq, fs));
}

// Re-exports FIRfilter's constructors and calcCoefs in a public section so that firTaps can call
// calcCoefs directly.
class FIRfilterTaps : public FIRfilter
{
public:
    using FIRfilter::FIRfilter;
    using FIRfilter::calcCoefs;
};

} // namespace

// QTest runs each private slot as one test function. A slot ending in _data only supplies rows for
// its partner slot.
class TestFilters : public QObject
{
    Q_OBJECT
private slots:
    void iirImpulse_data();
    void iirImpulse();
    void iirTakesOverLists();
    void iirListProcessForms();
    void iirDegenerateCoefficientsPassThrough();

    void names();
    void blockSplitAndReset_data();
    void blockSplitAndReset();

    void butterWorkedRows_data();
    void butterWorkedRows();
    void butterMagnitudes_data();
    void butterMagnitudes();
    void butterOrderRounding();
    void butterConstantInput();
    void unusableFrequenciesPassThrough_data();
    void unusableFrequenciesPassThrough();

    void firWorkedNumbers();
    void firMagnitudesAndOrders();
    void firTaps();

    void notchWorkedNumbers_data();
    void notchWorkedNumbers();
    void notchMagnitudes();
    void notchRemovesMains();
    void notchBandPass();
};

// Each row gives b, a and the expected impulse response. Example for one pole at 0.5: y[n] = x[n]
// + 0.5*y[n-1] gives 1, 0.5, 0.25, 0.125. The a0 = 2 row only passes the impulse if both lists are
// divided by a0.
void TestFilters::iirImpulse_data()
{
    QTest::addColumn<QList<float>>("b");
    QTest::addColumn<QList<float>>("a");
    QTest::addColumn<QList<float>>("expected");
    QTest::newRow("b=[1] a=[1] passes") << QList<float> {1} << QList<float> {1} << QList<float> {1, 0, 0, 0};
    QTest::newRow("b=[1,0,0] a=[1,0,0] passes") << QList<float> {1, 0, 0} << QList<float> {1, 0, 0}
                                                << QList<float> {1, 0, 0, 0};
    QTest::newRow("b=[2,0,0] a=[2,0,0] normalised by a0") << QList<float> {2, 0, 0} << QList<float> {2, 0, 0}
                                                          << QList<float> {1, 0, 0, 0};
    QTest::newRow("two-tap average") << QList<float> {0.5f, 0.5f} << QList<float> {1, 0}
                                     << QList<float> {0.5f, 0.5f, 0, 0};
    QTest::newRow("one pole at 0.5") << QList<float> {1, 0, 0} << QList<float> {1, -0.5f, 0}
                                     << QList<float> {1, 0.5f, 0.25f, 0.125f};
}

void TestFilters::iirImpulse()
{
    QFETCH(QList<float>, b);
    QFETCH(QList<float>, a);
    QFETCH(QList<float>, expected);
    IIRFilter f(&b, &a);
    // The length of the impulse follows the length of the expected list, so each row decides how
    // many samples are checked.
    QCOMPARE(run(f, impulse(int(expected.size()))), expected);

    // The same sequence again after Reset gives exactly the same output.
    f.Reset();
    QCOMPARE(run(f, impulse(int(expected.size()))), expected);
    // Any other sample passes unchanged through the identity sections.
    if (expected == QList<float> {1, 0, 0, 0}) {
        // Only the identity rows reach this point, so 50 varied samples must come out
        // bit-identical.
        const QList<float> x = testSignal(50);
        QCOMPARE(run(f, x), x);
    }
}

// The pointer constructor takes over the contents of b and a. The constructor taking rows of six
// values and a gain leaves its rows in place.
void TestFilters::iirTakesOverLists()
{
    QList<float> b {1, 0, 0};
    QList<float> a {1, 0, 0};
    IIRFilter f(&b, &a);
    QVERIFY(b.isEmpty());
    QVERIFY(a.isEmpty());

    QList<QList<float>> rows {{1, 0, 0, 1, 0, 0}};
    IIRFilter cascade(&rows, 0.5f);
    QCOMPARE(rows.size(), 1); // the rows are only read
    // The single row 1,0,0,1,0,0 is an identity section, so only the gain acts: 2 → 1, -4 → -2, 10
    // → 5.
    QCOMPARE(run(cascade, {2, -4, 10}), (QList<float> {1, -2, 5}));
}

// Two-tap average from a zero state: 2 → (2+0)/2 = 1, 4 → (4+2)/2 = 3, 6 → (6+4)/2 = 5.
void TestFilters::iirListProcessForms()
{
    QList<float> b {0.5f, 0.5f};
    QList<float> a {1, 0};
    IIRFilter f(&b, &a);
    QList<float> in {2, 4, 6};
    QList<float> out;
    // A count of 0 processes nothing and leaves out empty. The state is untouched, so the next
    // call still starts from zero.
    f.Process(&in, &out, 0);
    QVERIFY(out.isEmpty());
    f.Process(&in, &out, -1);
    QCOMPARE(out, (QList<float> {1, 3, 5}));

    // Interleaved buffer: only every second sample belongs to the channel.
    f.Reset();
    // The Reset above clears the last input 6. Without it the first output here would be (2+6)/2 =
    // 4 instead of 1.
    float inter[6] = {2, 99, 4, 99, 6, 99};
    // Count 3 with stride 2 reads and writes indices 0, 2 and 4 only, so the 99 markers at odd
    // indices must survive.
    f.Process(inter, 3, 2);
    QCOMPARE(inter[0], 1.0f);
    QCOMPARE(inter[2], 3.0f);
    QCOMPARE(inter[4], 5.0f);
    QCOMPARE(inter[1], 99.0f);
}

// Coefficients with a0 = 0 cannot be normalised, and a NaN coefficient cannot be used. In both
// cases the filter must report invalid and copy its input unchanged.
void TestFilters::iirDegenerateCoefficientsPassThrough()
{
    QList<float> b {1, 2, 1};
    QList<float> a {0, 1, 1};
    IIRFilter zeroA0(&b, &a);
    QVERIFY(!zeroA0.isValid());
    const QList<float> x = testSignal(20);
    QCOMPARE(run(zeroA0, x), x);

    QList<float> nb {1, std::numeric_limits<float>::quiet_NaN(), 0};
    QList<float> na {1, 0, 0};
    IIRFilter nan(&nb, &na);
    QVERIFY(!nan.isValid());
    QCOMPARE(run(nan, x), x);
}

// The name strings are compared exactly. The FilterChain tests in the montage suite compare the
// same strings.
void TestFilters::names()
{
    QCOMPARE(makeFilter(Iir)->name(), QStringLiteral("IIRFilter"));
    QCOMPARE(makeFilter(ButterLow)->name(), QStringLiteral("ButterworthFilter"));
    QCOMPARE(makeFilter(FirLow)->name(), QStringLiteral("FIRFilter"));
    QCOMPARE(makeFilter(Notch)->name(), QStringLiteral("NotchFilter"));
    QCOMPARE(makeFilter(FirLow)->impulseResponse(), AbstractFilter::FiniteImpulseResponse);
    QCOMPARE(makeFilter(Notch)->impulseResponse(), AbstractFilter::InfiniteImpulseResponse);
}

// Each row holds a Kind as an int for makeFilter.
void TestFilters::blockSplitAndReset_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("iir section") << int(Iir);
    QTest::newRow("butterworth lp 4 at 40 Hz / 250 Hz") << int(ButterLow);
    QTest::newRow("butterworth hp 4 at 1 Hz / 250 Hz") << int(ButterHigh);
    QTest::newRow("cascade lp 4 at 40 Hz / 250 Hz") << int(FirLow);
    QTest::newRow("cascade hp 4 at 1 Hz / 250 Hz") << int(FirHigh);
    QTest::newRow("notch 50 Hz / 250 Hz") << int(Notch);
}

// One pass over all 1000 samples must match the same samples fed in uneven blocks. This holds only
// if each filter keeps its state across calls. Reset must then bring a used filter back to its
// initial output.
void TestFilters::blockSplitAndReset()
{
    QFETCH(int, kind);
    const QList<float> x = testSignal(1000);

    auto whole = makeFilter(kind);
    const QList<float> once = run(*whole, x);

    // Blocks of uneven length, as a device delivers them, through both list forms.
    auto pieces = makeFilter(kind);
    QList<float> split;
    // One cycle of these sizes sums to 500, so the 1000 samples take exactly two cycles (14
    // blocks). The 0 entry checks that an empty block changes nothing.
    const int sizes[] = {1, 7, 64, 3, 250, 0, 175};
    qsizetype pos = 0;
    int k = 0;
    while (pos < x.size()) {
        // min trims a block to the samples left. k counts blocks, so sizes are taken in turn,
        // wrapping after 7.
        const qsizetype len = std::min<qsizetype>(sizes[k++ % 7], x.size() - pos);
        QList<float> in = x.mid(pos, len);
        QList<float> out;
        // k has already been incremented here. Odd k (blocks 1, 3, ...) uses the two-list form and
        // even k uses the in-place form with an explicit count, so both forms must share one
        // state.
        if (k % 2)
            pieces->Process(&in, &out, -1);
        else
            pieces->Process(&in, int(len)), out = in;
        split += out;
        pos += len;
    }
    // QCOMPARE on float lists needs equal values, so splitting may not change the output even in
    // the last bit.
    QCOMPARE(split, once);

    whole->Reset();
    QCOMPARE(run(*whole, x), once);
}

// The row labels treat type 0 as low-pass and 1 as high-pass. Each row is b0 b1 b2 a0 a1 a2 of one
// section, and order 4 gives two sections. Gain check for lp 2: 0.145324 * (1+2+1) = 0.581296 = 1
// - 0.671029 + 0.252325, so the gain at DC is 1. For hp 2 at z = -1: 0.982388 * 4 ≈ 1 + 1.964465 +
// 0.965085, so the gain at Nyquist is 1.
void TestFilters::butterWorkedRows_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<float>("fc");
    QTest::addColumn<QList<QList<float>>>("rows");
    QTest::addColumn<float>("gain");
    QTest::newRow("lp 2 at 40 Hz / 250 Hz") << 0 << 2 << 40.0f
                                            << QList<QList<float>> {{1, 2, 1, 1, -0.671029f, 0.252325f}}
                                            << 0.145324f;
    QTest::newRow("lp 4 at 40 Hz / 250 Hz")
        << 0 << 4 << 40.0f
        << QList<QList<float>> {{1, 2, 1, 1, -0.602033f, 0.123559f}, {1, 2, 1, 1, -0.809950f, 0.511590f}}
        << 0.0228702f;
    QTest::newRow("hp 2 at 1 Hz / 250 Hz") << 1 << 2 << 1.0f
                                           << QList<QList<float>> {{1, -2, 1, 1, -1.964465f, 0.965085f}}
                                           << 0.982388f;
}

// Butter fills got with one six-value row per section and g with the overall gain, which is
// compared separately.
void TestFilters::butterWorkedRows()
{
    QFETCH(int, type);
    QFETCH(int, order);
    QFETCH(float, fc);
    QFETCH(QList<QList<float>>, rows);
    QFETCH(float, gain);
    QList<QList<float>> got;
    float g = 0;
    ButterworthFilter::Butter(&got, &g, AbstractFilter::FilterTypeEnum(type), order, fc, fc, 250.0f);
    QCOMPARE(got.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QCOMPARE(got[r].size(), 6);
        for (int i = 0; i < 6; ++i)
            QVERIFY2(std::fabs(got[r][i] - rows[r][i]) < CoefficientTolerance,
                     qPrintable(QStringLiteral("row %1 coefficient %2: %3 vs %4").arg(r).arg(i).arg(got[r][i]).arg(rows[r][i])));
    }
    QVERIFY2(std::fabs(g - gain) < CoefficientTolerance, qPrintable(QString::number(g, 'g', 9)));
}

// The points list alternates a frequency in Hz with the expected magnitude. 0.7071 at the cut-off
// is the half-power point, and 125 Hz is Nyquist for 250 Hz.
void TestFilters::butterMagnitudes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("fc");
    QTest::addColumn<QList<double>>("points"); // frequency, magnitude, ...
    QTest::newRow("lp 2 at 40 Hz") << 0 << 2 << 40.0 << QList<double> {0, 1, 40, 0.7071, 125, 0};
    QTest::newRow("lp 4 at 40 Hz") << 0 << 4 << 40.0
                                   << QList<double> {20, 0.9989, 40, 0.7071, 60, 0.1167, 100, 0.0010};
    QTest::newRow("hp 2 at 1 Hz") << 1 << 2 << 1.0 << QList<double> {0, 0, 1, 0.7071, 125, 1};
    QTest::newRow("hp 4 at 1 Hz") << 1 << 4 << 1.0 << QList<double> {0.5, 0.0624, 1, 0.7071, 2, 0.998};
}

void TestFilters::butterMagnitudes()
{
    QFETCH(int, type);
    QFETCH(int, order);
    QFETCH(double, fc);
    QFETCH(QList<double>, points);
    ButterworthFilter f(AbstractFilter::FilterTypeEnum(type), order, 250.0f, float(fc), float(fc));
    QVERIFY(f.isValid());
    for (qsizetype i = 0; i < points.size(); i += 2) {
        const double m = magnitude(f, points[i], 250.0);
        QVERIFY2(std::fabs(m - points[i + 1]) < MagnitudeTolerance,
                 qPrintable(QStringLiteral("at %1 Hz: %2 vs %3").arg(points[i]).arg(m).arg(points[i + 1])));
    }
}

// Each rowsOf result appends the gain as a final one-element row, so a single comparison covers
// sections and gain. The pairs show that odd orders round up to the next even order and that
// orders above 20 give the order-20 design.
void TestFilters::butterOrderRounding()
{
    auto rowsOf = [](int order) {
        QList<QList<float>> rows;
        float g = 0;
        ButterworthFilter::Butter(&rows, &g, AbstractFilter::HighPass, order, 2.0f, 2.0f, 500.0f);
        rows.append(QList<float> {g});
        return rows;
    };
    QCOMPARE(rowsOf(3), rowsOf(4));
    QCOMPARE(rowsOf(1), rowsOf(2));
    QCOMPARE(rowsOf(30), rowsOf(20));
    QCOMPARE(rowsOf(20).size(), 11); // ten sections and the gain
    // No order overflows when it is made even.
    QCOMPARE(rowsOf(std::numeric_limits<int>::max()), rowsOf(20));
    // The constructor must take the same capped order and stay valid.
    ButterworthFilter largest(AbstractFilter::LowPass, std::numeric_limits<int>::max(), 250.0f, 40.0f, 40.0f);
    QVERIFY(largest.isValid());
}

// After 3000 samples of a constant, the low-pass output must settle at the input and the high-pass
// output at zero. This matches the DC and Nyquist gain checks worked out in butterWorkedRows_data.
void TestFilters::butterConstantInput()
{
    ButterworthFilter lp(AbstractFilter::LowPass, 4, 250.0f, 40.0f, 40.0f);
    ButterworthFilter hp(AbstractFilter::HighPass, 4, 250.0f, 1.0f, 1.0f);
    const QList<float> dc(3000, 1234.5f);
    const QList<float> low = run(lp, dc);
    const QList<float> high = run(hp, dc);
    QVERIFY2(std::fabs(low.last() - 1234.5f) < 1e-3f, qPrintable(QString::number(low.last())));
    QVERIFY2(std::fabs(high.last()) < 1e-3f, qPrintable(QString::number(high.last())));
}

// Each row is a sample rate and a cut-off that no design can use: a cut-off at or above fs/2, not
// positive, or not finite, or a rate that is 0 or NaN.
void TestFilters::unusableFrequenciesPassThrough_data()
{
    QTest::addColumn<float>("fs");
    QTest::addColumn<float>("fc");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("cut-off at fs/2") << 250.0f << 125.0f;
    QTest::newRow("cut-off above fs/2") << 250.0f << 300.0f;
    QTest::newRow("cut-off 0") << 250.0f << 0.0f;
    QTest::newRow("negative cut-off") << 250.0f << -5.0f;
    QTest::newRow("NaN cut-off") << 250.0f << nan;
    QTest::newRow("infinite cut-off") << 250.0f << inf;
    QTest::newRow("rate 0") << 0.0f << 10.0f;
    QTest::newRow("NaN rate") << nan << 10.0f;
}

// Every filter class built from these values must report invalid and copy its input unchanged.
// Butter itself must return no rows.
void TestFilters::unusableFrequenciesPassThrough()
{
    QFETCH(float, fs);
    QFETCH(float, fc);
    const QList<float> x = testSignal(200);
    ButterworthFilter lp(AbstractFilter::LowPass, 4, fs, fc, fc);
    ButterworthFilter hp(AbstractFilter::HighPass, 4, fs, fc, fc);
    FIRfilter fir(AbstractFilter::HighPass, FIRfilter::Rectangular, 4, fs, fc);
    NotchFilter notch(fs, fc, 1.0f);
    for (AbstractFilter* f : std::initializer_list<AbstractFilter*> {&lp, &hp, &fir, &notch}) {
        QVERIFY2(!f->isValid(), qPrintable(f->name()));
        QCOMPARE(run(*f, x), x);
    }
    QList<QList<float>> rows;
    float gain = 0;
    ButterworthFilter::Butter(&rows, &gain, AbstractFilter::LowPass, 4, fc, fc, fs);
    QVERIFY(rows.isEmpty());
}

// Each Rectangular row holds b0 b1 b2 and then -a1 -a2 of the matching Butterworth section, for
// example 0.6710291 against a1 = -0.671029. Impulse trace: y0 = 0.1453239 and y1 = 0.2906478 +
// 0.6710291 * 0.1453239 ≈ 0.388164.
void TestFilters::firWorkedNumbers()
{
    FIRfilter lp(AbstractFilter::LowPass, FIRfilter::Rectangular, 2, 250.0f, 40.0f);
    const QList<double> lpRow {0.1453239, 0.2906478, 0.1453239, 0.6710291, -0.2523246};
    QCOMPARE(lp.coefficientRows().size(), 1);
    for (int i = 0; i < 5; ++i)
        QVERIFY(std::fabs(lp.coefficientRows()[0][i] - lpRow[i]) < 1e-6);
    const QList<float> expected {0.145324f, 0.388164f, 0.369125f, 0.149750f, 0.007347f};
    const QList<float> got = run(lp, impulse(5));
    for (int i = 0; i < 5; ++i)
        QVERIFY2(std::fabs(got[i] - expected[i]) < 1e-6f, qPrintable(QString::number(got[i], 'g', 8)));

    FIRfilter hp(AbstractFilter::HighPass, FIRfilter::Rectangular, 2, 250.0f, 1.0f);
    const QList<double> hpRow {0.9823854, -1.9647709, 0.9823854, 1.9644606, -0.9650812};
    for (int i = 0; i < 5; ++i)
        QVERIFY(std::fabs(hp.coefficientRows()[0][i] - hpRow[i]) < 1e-6);
    // High-pass rows have numerator sum 0, so a constant 80 decays towards zero.
    QVERIFY(std::fabs(run(hp, QList<float>(3000, 80.0f)).last()) < 1e-3f);
}

// The magnitudes from the whole FIR object match the order-4 Butterworth values, for example
// 0.11666 at 60 Hz.
void TestFilters::firMagnitudesAndOrders()
{
    FIRfilter lp(AbstractFilter::LowPass, FIRfilter::Rectangular, 4, 250.0f, 40.0f);
    const double points[][2] = {{0, 1}, {20, 0.99887}, {40, 0.7071}, {60, 0.11666}, {125, 0}};
    for (const auto& p : points)
        QVERIFY(std::fabs(std::abs(responseOf(&lp, p[0], 250.0)) - p[1]) < MagnitudeTolerance);
    // Least damped section first.
    QVERIFY(std::fabs(lp.coefficientRows()[0][4] - -0.5115898) < 1e-6);

    // Order 3 rounds up to 4. Band-pass and band-stop types design the same rows as low-pass.
    FIRfilter three(AbstractFilter::LowPass, FIRfilter::Rectangular, 3, 250.0f, 40.0f);
    QCOMPARE(three.coefficientRows(), lp.coefficientRows());
    FIRfilter bandPass(AbstractFilter::BandPass, FIRfilter::Rectangular, 4, 250.0f, 40.0f);
    FIRfilter bandStop(AbstractFilter::BandStop, FIRfilter::Rectangular, 4, 250.0f, 40.0f);
    QCOMPARE(bandPass.coefficientRows(), lp.coefficientRows());
    QCOMPARE(bandStop.coefficientRows(), lp.coefficientRows());

    // Orders past the largest the settings allow are capped, whatever their size.
    FIRfilter largest(AbstractFilter::LowPass, FIRfilter::Rectangular, FIRfilter::MaxOrder, 250.0f, 40.0f);
    // Each row is one second-order section, so MaxOrder gives MaxOrder/2 rows.
    QCOMPARE(largest.order(), FIRfilter::MaxOrder);
    QCOMPARE(largest.coefficientRows().size(), FIRfilter::MaxOrder / 2);
    // The cap must hold for orders of any size, including the largest int, and give the same rows
    // as MaxOrder.
    for (int order : {FIRfilter::MaxOrder + 1, 100000000, std::numeric_limits<int>::max()}) {
        FIRfilter capped(AbstractFilter::LowPass, FIRfilter::Rectangular, order, 250.0f, 40.0f);
        QCOMPARE(capped.order(), FIRfilter::MaxOrder);
        QCOMPARE(capped.coefficientRows(), largest.coefficientRows());
    }

    const QList<float> x = testSignal(30);
    // Zero or negative orders design no rows, and the filter then copies its input unchanged.
    for (int order : {0, -2}) {
        FIRfilter none(AbstractFilter::LowPass, FIRfilter::Rectangular, order, 250.0f, 40.0f);
        QVERIFY(none.coefficientRows().isEmpty());
        QCOMPARE(run(none, x), x);
    }
}

// Recomputing with order 4 gives order + 1 = 5 taps, symmetric about a centre tap of 2 * 25 / 250
// = 0.2.
void TestFilters::firTaps()
{
    FIRfilterTaps f(AbstractFilter::LowPass, FIRfilter::Rectangular, 2, 250.0f, 40.0f);
    f.calcCoefs(AbstractFilter::LowPass, 4, 25.0f, 25.0f, 250.0f);
    const QList<float> expected {0.1513654f, 0.1870978f, 0.2f, 0.1870978f, 0.1513654f};
    QCOMPARE(f.taps().size(), expected.size());
    for (int i = 0; i < 5; ++i)
        QVERIFY(std::fabs(f.taps()[i] - expected[i]) < 1e-6f);
}

// b0 equals b2, and b1 ≈ -2 * b0 * cos(2π·f0/250): at 50 Hz that is -2 * 0.9881 * 0.309 ≈ -0.6107.
// a2 depends only on bandwidth and rate, so it is the same at 50 and 60 Hz. The negative bandwidth
// row expects the same numbers as bandwidth 1.
void TestFilters::notchWorkedNumbers_data()
{
    QTest::addColumn<float>("f0");
    QTest::addColumn<float>("bandwidth");
    QTest::addColumn<QList<float>>("b");
    QTest::addColumn<QList<float>>("a");
    const QList<float> b50 {0.9881042f, -0.610682f, 0.9881042f};
    const QList<float> a50 {1.0f, -0.6106175f, 0.976144f};
    QTest::newRow("50 Hz / 250 Hz") << 50.0f << 1.0f << b50 << a50;
    QTest::newRow("negative bandwidth") << 50.0f << -1.0f << b50 << a50;
    QTest::newRow("60 Hz / 250 Hz") << 60.0f << 1.0f << QList<float> {0.9880768f, -0.1240838f, 0.9880768f}
                                    << QList<float> {1.0f, -0.1240741f, 0.976144f};
}

// Calculate writes into the three-element lists given to it. A NotchFilter built from the same
// values must be a valid band-stop filter.
void TestFilters::notchWorkedNumbers()
{
    QFETCH(float, f0);
    QFETCH(float, bandwidth);
    QFETCH(QList<float>, b);
    QFETCH(QList<float>, a);
    QList<float> gb(3, 0.0f);
    QList<float> ga(3, 0.0f);
    NotchFilter::Calculate(&gb, &ga, AbstractFilter::BandStop, 250.0f, f0, bandwidth);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(std::fabs(gb[i] - b[i]) < CoefficientTolerance, qPrintable(QString::number(gb[i], 'g', 8)));
        QVERIFY2(std::fabs(ga[i] - a[i]) < CoefficientTolerance, qPrintable(QString::number(ga[i], 'g', 8)));
    }
    NotchFilter f(250.0f, f0, bandwidth);
    QCOMPARE(f.filterType(), int(AbstractFilter::BandStop));
    QVERIFY(f.isValid());
}

// At 250 Hz the response is 0 at 50 Hz, 0.7212 at 0.5 Hz on either side, and 1 at DC and Nyquist.
// With the same bandwidth at 1000 Hz, the value at 49.5 Hz is 0.7228.
void TestFilters::notchMagnitudes()
{
    NotchFilter n250(250.0f, 50.0f, 1.0f);
    const double points[][2] = {{0, 1}, {49.5, 0.7212}, {50.5, 0.7212}, {50, 0}, {45, 0.9955}, {55, 0.9955}, {125, 1}};
    for (const auto& p : points) {
        const double m = std::abs(responseOf(n250.innerFilter(), p[0], 250.0));
        QVERIFY2(std::fabs(m - p[1]) < MagnitudeTolerance, qPrintable(QStringLiteral("%1 Hz: %2").arg(p[0]).arg(m)));
    }
    NotchFilter n1000(1000.0f, 50.0f, 1.0f);
    QVERIFY(std::fabs(std::abs(responseOf(n1000.innerFilter(), 49.5, 1000.0)) - 0.7228) < MagnitudeTolerance);
}

// A 50 Hz sine sampled at 250 Hz repeats every 5 samples. Over the last 250 of 5000 samples, the
// peak output must fall below 1e-3 once the start has settled.
void TestFilters::notchRemovesMains()
{
    NotchFilter f(250.0f, 50.0f, 1.0f);
    QList<float> x;
    for (int i = 0; i < 5000; ++i)
        x.append(float(100.0 * std::sin(2.0 * std::numbers::pi * 50.0 * i / 250.0)));
    const QList<float> y = run(f, x);
    float tail = 0;
    for (qsizetype i = y.size() - 250; i < y.size(); ++i)
        tail = std::max(tail, std::fabs(y[i]));
    QVERIFY2(tail < 1e-3f, qPrintable(QString::number(tail)));

    f.Reset();
    // After Reset, a constant 42 must come out at 42, since the notch gain at DC is 1.
    const QList<float> dc = run(f, QList<float>(2000, 42.0f));
    QVERIFY(std::fabs(dc.last() - 42.0f) < 1e-4f);
}

// The band-pass coefficients, moved into an IIRFilter through its double-list constructor, must
// give gain 1 at the 10 Hz centre and 0 at DC.
void TestFilters::notchBandPass()
{
    QList<float> b(3, 0.0f);
    QList<float> a(3, 0.0f);
    NotchFilter::Calculate(&b, &a, AbstractFilter::BandPass, 250.0f, 10.0f, 1.0f);
    QList<double> bd(b.begin(), b.end());
    QList<double> ad(a.begin(), a.end());
    IIRFilter section(bd, ad);
    QVERIFY(std::fabs(std::abs(responseOf(&section, 10.0, 250.0)) - 1.0) < MagnitudeTolerance);
    QVERIFY(std::abs(responseOf(&section, 0.0, 250.0)) < MagnitudeTolerance);

    // Types other than band-stop and band-pass leave the lists alone.
    QList<float> ub {7, 7, 7};
    QList<float> ua {7, 7, 7};
    NotchFilter::Calculate(&ub, &ua, AbstractFilter::LowPass, 250.0f, 10.0f, 1.0f);
    // Calculate must not change the lists for low-pass.
    QCOMPARE(ub, (QList<float> {7, 7, 7}));
}

// QTEST_GUILESS_MAIN builds a main without a GUI application. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestFilters)
#include "tst_filters.moc"
