/*
 * Checks the filter designs against reference vectors read from text files, then sweeps sample
 * rates, cutoffs and orders to check that every design that is built is stable. Each reference
 * file is parsed line by line by tag. In the Butterworth file a "case" line opens a record, and
 * the result lines after it fill that record. In the notch file each case occupies five fixed
 * lines in a row. The Butterworth filter and the rectangular FIR cascade are compared for
 * magnitude response and for outputs to noise, impulse and DC inputs. The sweep checks validity,
 * finite coefficients, poles inside the unit circle and a bounded burst output.
 */
#include "butterworthfilter.h"
#include "firfilter.h"
#include "iirfilter.h"
#include "notchfilter.h"
#include "referencedata.h"

#include <QTest>

#include <cmath>

// Cross-check against scipy (vectors written by tools/make_dsp_reference.py) and the
// stability of every design over the whole range of settings.

namespace {

// Outputs are single precision; the references double. Relative to the signal scale
// (300 µV offset, 20 µV noise) this is a few float roundings per section.
constexpr double OutputTolerance = 2e-4;   // µV, for inputs of a few hundred µV
constexpr double ImpulseTolerance = 1e-6;  // for a unit impulse
constexpr double ResponseTolerance = 1e-5; // magnitude; cut-offs pass through float

// The list is taken by value, so the filter works in place on a copy and the caller's input stays
// unchanged between runs.
QList<float> run(AbstractFilter& f, QList<float> x)
{
    f.Process(&x, -1);
    return x;
}

// Each result list is filled by the line that follows the case line. The response list holds
// pairs, a frequency followed by the reference magnitude at that frequency.
struct ButterCase
{
    QString kind;
    int order = 0;
    double fs = 0;
    double fc = 0;
    QList<double> response, noise, impulse, dc;
};

// Roots of z² + a1·z + a2 both strictly inside the unit circle.
bool polesInside(double a1, double a2)
{
    // A negative discriminant means complex roots whose product is a2, so both have modulus
    // sqrt(a2). For example, a1=0 and a2=0.81 gives ±0.9i. In the real case, a1=-1.5 and a2=0.56
    // give s=0.1 and roots 0.8 and 0.7, both inside.
    const double disc = a1 * a1 - 4.0 * a2;
    if (disc < 0)
        return a2 < 1.0;
    const double s = std::sqrt(disc);
    return std::fabs((-a1 + s) / 2.0) < 1.0 && std::fabs((-a1 - s) / 2.0) < 1.0;
}

// An empty list counts as finite.
bool finite(const QList<double>& v)
{
    for (double x : v) {
        if (!std::isfinite(x))
            return false;
    }
    return true;
}

} // namespace

class TestFilterReference : public QObject
{
    Q_OBJECT
private slots:
    void butterworthAgainstScipy();
    void notchAgainstScipy();
    void stabilityTable_data();
    void stabilityTable();
};

void TestFilterReference::butterworthAgainstScipy()
{
    const QList<ReferenceLine> lines = readReference(QStringLiteral("butterworth.txt"));
    QVERIFY(!lines.isEmpty());
    QList<float> noiseIn, impulseIn, dcIn;
    QList<ButterCase> cases;
    for (const ReferenceLine& l : lines) {
        if (l.tag == QLatin1String("noise_input"))
            noiseIn = toFloat(l.values);
        else if (l.tag == QLatin1String("impulse_input"))
            impulseIn = toFloat(l.values);
        else if (l.tag == QLatin1String("dc_input"))
            dcIn = toFloat(l.values);
        else if (l.tag == QLatin1String("case"))
            cases.append({l.words[0], l.words[1].toInt(), l.words[2].toDouble(), l.words[3].toDouble(), {}, {}, {}, {}});
        else if (l.tag == QLatin1String("response"))
            cases.last().response = l.values;
        else if (l.tag == QLatin1String("noise"))
            cases.last().noise = l.values;
        else if (l.tag == QLatin1String("impulse"))
            cases.last().impulse = l.values;
        else if (l.tag == QLatin1String("dc"))
            cases.last().dc = l.values;
    }
    // Requiring at least ten cases stops a truncated or misparsed file from passing with almost
    // nothing checked.
    QVERIFY(cases.size() >= 10);

    for (const ButterCase& c : cases) {
        const auto type = c.kind == QLatin1String("lp") ? AbstractFilter::LowPass : AbstractFilter::HighPass;
        const QString label = QStringLiteral("%1 %2 at %3 Hz / %4 Hz").arg(c.kind).arg(c.order).arg(c.fc).arg(c.fs);
        ButterworthFilter butter(type, c.order, float(c.fs), float(c.fc), float(c.fc));
        FIRfilter cascade(type, FIRfilter::Rectangular, c.order, float(c.fs), float(c.fc));
        QVERIFY2(butter.isValid() && cascade.isValid(), qPrintable(label));

        // The magnitude reference applies to one stage only: the second stage for low-pass and the
        // first stage for high-pass.
        const IIRFilter* stage = type == AbstractFilter::LowPass ? butter.secondStage() : butter.firstStage();
        // Steps by two because response alternates between frequency and magnitude.
        for (qsizetype i = 0; i < c.response.size(); i += 2) {
            const double m = std::abs(responseOf(stage, c.response[i], c.fs));
            QVERIFY2(std::fabs(m - c.response[i + 1]) < ResponseTolerance,
                     qPrintable(QStringLiteral("%1: |H(%2)| = %3, scipy %4").arg(label).arg(c.response[i]).arg(m).arg(c.response[i + 1])));
        }

        // The double-precision cascade has no order limit, so compare it only where
        // the Butterworth design is not capped at order 20.
        QList<AbstractFilter*> filters {&butter};
        if (c.order <= ButterworthFilter::MaxOrder)
            filters.append(&cascade);
        for (AbstractFilter* f : filters) {
            // Resetting before each input keeps state from the previous signal out of the next
            // comparison. Without it, the noise run's tail would show up in the impulse result.
            f->Reset();
            const double dn = maxAbsDifference(run(*f, noiseIn), c.noise);
            f->Reset();
            const double di = maxAbsDifference(run(*f, impulseIn), c.impulse);
            f->Reset();
            const double dd = maxAbsDifference(run(*f, dcIn), c.dc);
            QVERIFY2(dn < OutputTolerance && dd < OutputTolerance && di < ImpulseTolerance,
                     qPrintable(QStringLiteral("%1 (%2): noise %3, impulse %4, dc %5")
                                    .arg(label, f->name()).arg(dn).arg(di).arg(dd)));
        }
    }
}

void TestFilterReference::notchAgainstScipy()
{
    const QList<ReferenceLine> lines = readReference(QStringLiteral("notch.txt"));
    int checked = 0;
    // The bound guarantees that the four lines after a case line exist. Those lines are the
    // coefficients, the response pairs, the input and the reference output.
    for (qsizetype i = 0; i + 4 < lines.size(); ++i) {
        if (lines[i].tag != QLatin1String("case"))
            continue;
        const float fs = lines[i].words[0].toFloat();
        const float f0 = lines[i].words[1].toFloat();
        const float bw = lines[i].words[2].toFloat();
        const QList<double>& coefficients = lines[i + 1].values;
        const QList<double>& response = lines[i + 2].values;
        const QList<float> input = toFloat(lines[i + 3].values);
        const QList<double>& output = lines[i + 4].values;
        const QString label = QStringLiteral("notch %1 Hz / %2 Hz, bandwidth %3").arg(f0).arg(fs).arg(bw);

        QList<float> b(3, 0.0f);
        QList<float> a(3, 0.0f);
        // The six reference coefficients are laid out as b0, b1, b2 followed by a0, a1, a2.
        NotchFilter::Calculate(&b, &a, AbstractFilter::BandStop, fs, f0, bw);
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(std::fabs(b[k] - coefficients[k]) < 1e-6 && std::fabs(a[k] - coefficients[3 + k]) < 1e-6,
                     qPrintable(label));
        }
        NotchFilter f(fs, f0, bw);
        QVERIFY2(f.isValid(), qPrintable(label));
        for (qsizetype k = 0; k < response.size(); k += 2) {
            const double m = std::abs(responseOf(f.innerFilter(), response[k], fs));
            QVERIFY2(std::fabs(m - response[k + 1]) < ResponseTolerance,
                     qPrintable(QStringLiteral("%1: |H(%2)| = %3, scipy %4").arg(label).arg(response[k]).arg(m).arg(response[k + 1])));
        }
        const double d = maxAbsDifference(run(f, input), output);
        QVERIFY2(d < OutputTolerance, qPrintable(QStringLiteral("%1: output differs by %2").arg(label).arg(d)));
        ++checked;
    }
    // At least five notch cases must have matched the expected layout.
    QVERIFY(checked >= 5);
}

void TestFilterReference::stabilityTable_data()
{
    QTest::addColumn<double>("fs");
    // The low rates make many of the cutoffs unusable, which exercises the refusal path as well as
    // the stable designs.
    for (double fs : {10.0, 50.0, 125.0, 250.0, 256.0, 500.0, 1000.0, 2048.0, 4096.0, 8192.0, 16384.0})
        QTest::addRow("rate %g Hz", fs) << fs;
}

void TestFilterReference::stabilityTable()
{
    QFETCH(double, fs);
    const double cutoffs[] = {0.1, 0.3, 0.5, 1, 2, 4.9, 5, 10, 30, 45, 50, 60, 100, 250, 500, 1000};
    const int orders[] = {1, 2, 3, 4, 8, 20};
    QList<float> burst(400, 0.0f);
    burst[0] = 1000.0f;
    burst[1] = -1000.0f;
    for (double fc : cutoffs) {
        // A cutoff is usable only if it is strictly below Nyquist. At 10 Hz, 4.9 is usable but 5
        // is not, because 5 < 5 is false.
        const bool usable = fc < fs / 2;
        for (int order : orders) {
            for (auto type : {AbstractFilter::LowPass, AbstractFilter::HighPass}) {
                const QString label = QStringLiteral("%1 order %2 at %3 Hz / %4 Hz")
                                          .arg(type == AbstractFilter::LowPass ? "lp" : "hp").arg(order).arg(fc).arg(fs);
                ButterworthFilter butter(type, order, float(fs), float(fc), float(fc));
                FIRfilter cascade(type, FIRfilter::Rectangular, order, float(fs), float(fc));
                // Both designs must refuse exactly the unusable settings and accept every other
                // one.
                QVERIFY2(butter.isValid() == usable && cascade.isValid() == usable, qPrintable(label));
                if (!usable)
                    continue;
                const IIRFilter* stage = type == AbstractFilter::LowPass ? butter.secondStage() : butter.firstStage();
                // A gain that is non-positive or not finite marks the stage unsound before its
                // sections are examined.
                bool sound = std::isfinite(stage->gain()) && stage->gain() > 0;
                for (const IIRFilter* s : stage->sections()) {
                    const QList<double> a = s->denominator();
                    sound = sound && finite(s->numerator()) && finite(a) && polesInside(a[1], a[2]);
                }
                QVERIFY2(sound, qPrintable(label + QStringLiteral(": coefficient not finite or pole outside")));
                for (const QList<double>& c : cascade.coefficientRows())
                    sound = sound && finite(c) && polesInside(-c[3], -c[4]);
                QVERIFY2(sound, qPrintable(label + QStringLiteral(" (cascade): coefficient not finite or pole outside")));
                // The test feeds in a ±1000 doublet followed by zeros. sound carries over from the
                // coefficient checks, and any non-finite output or output magnitude of 1e6 or more
                // fails the test.
                for (AbstractFilter* f : std::initializer_list<AbstractFilter*> {&butter, &cascade}) {
                    for (float y : run(*f, burst))
                        sound = sound && std::isfinite(y) && std::fabs(y) < 1e6f;
                    QVERIFY2(sound, qPrintable(label + QStringLiteral(": output not finite (%1)").arg(f->name())));
                }
            }
        }
        // The notch uses the same cutoff with a bandwidth of 1. It must be valid exactly when the
        // cutoff is below Nyquist and the rate is above 3 Hz, and when valid its single section
        // must also be finite and stable.
        NotchFilter notch(float(fs), float(fc), 1.0f);
        QCOMPARE(notch.isValid(), usable && 3.0 < fs);
        if (notch.isValid()) {
            const QList<double> a = notch.innerFilter()->denominator();
            QVERIFY(finite(notch.innerFilter()->numerator()) && polesInside(a[1], a[2]));
        }
    }
}

QTEST_GUILESS_MAIN(TestFilterReference)
#include "tst_filter_reference.moc"
