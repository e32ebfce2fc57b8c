/*
 * Helpers for the DSP tests. They locate reference files and parse each line into a tag plus
 * numbers, compute a filter's complex frequency response from its stored coefficients, and measure
 * how far float output strays from double reference values.
 */
#include "referencedata.h"

#include "firfilter.h"
#include "iirfilter.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>

QString referencePath(const QString& name)
{
    // When set, KV_SOURCE_DIR points at the source tree. Otherwise QFINDTESTDATA searches near the
    // test binary and its source directory.
    const QString root = qEnvironmentVariable("KV_SOURCE_DIR");
    if (!root.isEmpty())
        return root + QStringLiteral("/tests/dsp/data/") + name;
    return QFINDTESTDATA(QStringLiteral("data/") + name);
}

QList<ReferenceLine> readReference(const QString& name)
{
    QList<ReferenceLine> lines;
    QFile file(referencePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("reference file %s cannot be opened", qPrintable(file.fileName()));
        return lines;
    }
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        ReferenceLine line;
        line.words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A trimmed non-empty line splits into at least one word, so takeFirst always finds a tag.
        line.tag = line.words.takeFirst();
        bool allNumbers = true;
        for (const QString& w : line.words) {
            bool ok = false;
            const double v = w.toDouble(&ok);
            allNumbers = allNumbers && ok;
            line.values.append(v);
        }
        // values holds either all numbers or nothing. For the line "band 1 x", words keeps 1 and x
        // but values ends up empty.
        if (!allNumbers)
            line.values.clear();
        lines.append(line);
    }
    return lines;
}

QList<float> toFloat(const QList<double>& values)
{
    QList<float> out;
    out.reserve(values.size());
    for (double v : values)
        out.append(float(v));
    return out;
}

namespace {

// Evaluates c[0] + c[1]*z^-1 + c[2]*z^-2 + ... by accumulating powers of zinv. An empty list gives
// 0.
std::complex<double> polyAt(const QList<double>& c, std::complex<double> zinv)
{
    std::complex<double> sum = 0.0;
    std::complex<double> p = 1.0;
    for (double v : c) {
        sum += v * p;
        p *= zinv;
    }
    return sum;
}

std::complex<double> zInverse(double f, double fs)
{
    // Gives z^-1 on the unit circle. At f = fs/4 the angle is -pi/2, which gives -j.
    return std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
}

} // namespace

std::complex<double> responseOf(const IIRFilter* filter, double f, double fs)
{
    const std::complex<double> zinv = zInverse(f, fs);
    // A cascaded filter answers the product of its sections' responses times its overall gain.
    // Only a filter without sections uses its own numerator and denominator.
    if (!filter->sections().isEmpty()) {
        std::complex<double> h = filter->gain();
        for (const IIRFilter* s : filter->sections())
            h *= responseOf(s, f, fs);
        return h;
    }
    return polyAt(filter->numerator(), zinv) / polyAt(filter->denominator(), zinv);
}

std::complex<double> responseOf(const FIRfilter* filter, double f, double fs)
{
    const std::complex<double> zinv = zInverse(f, fs);
    std::complex<double> h = 1.0;
    for (const QList<double>& c : filter->coefficientRows()) {
        const QList<double> num {c[0], c[1], c[2]};
        // Each row is read as b0, b1, b2 followed by two feedback terms, which enter the
        // denominator negated: 1 - c[3]*z^-1 - c[4]*z^-2. Every row needs at least five entries.
        const QList<double> den {1.0, -c[3], -c[4]};
        h *= polyAt(num, zinv) / polyAt(den, zinv);
    }
    return h;
}

double maxAbsDifference(const QList<float>& a, const QList<double>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double m = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(double(a[i]) - b[i]));
    return m;
}
