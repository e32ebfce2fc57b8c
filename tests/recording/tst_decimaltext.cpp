#include "decimaltext.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The cells' text must stay what QByteArray::number wrote, so every value is
// checked against it directly.
QByteArray fixedText(double d, int decimals)
{
    QByteArray out("x;"); // appends, after what is there
    DecimalText::appendFixed(out, d, decimals);
    return out.mid(2);
}

double fromBits(quint64 bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Values where rounding can go either way or the text's shape changes.
QList<double> edgeValues()
{
    const double lim = std::numeric_limits<double>::max();
    QList<double> values = {0.0, -0.0, 0.125, -0.125, 2.5, -2.5, 0.5, 1.5, 0.0005, -0.0005, 0.005, 0.05,
                            0.015, 0.025, 0.035, 0.045, 1.005, 1.015, 2.675, 0.0625, 0.9375, 9.5, 99.5, 999.95,
                            9.995, -9.995, 0.9995, 9.9995, 99.995, 999.9995, 1e15, -1e15, 1e-7, -1e-7, 1e16,
                            9007199254740991.0, 9007199254740992.0, 9007199254740993.0, 1e21, 1e22, 1e300, lim,
                            -lim, std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(), fromBits(0x000fffffffffffffull),
                            4503599627370495.5, 4503599627370496.5, 1125899906842623.75, 0.1, 0.2, 0.3, 1.0 / 3.0};
    // Every exact half of one to three decimals below 2^53 is m / 2^(n+1) for
    // an odd m: the small ones, and ones with all nines before the half.
    for (int n = 0; n <= 3; ++n) {
        for (qint64 m = 1; m < 20000; m += 2)
            values << std::ldexp(double(m), -(n + 1)) << -std::ldexp(double(m), -(n + 1));
        for (qint64 m = (qint64(1) << 53) - 1; m > (qint64(1) << 53) - 4000; m -= 2)
            values << std::ldexp(double(m), -(n + 1));
    }
    // Just either side of the decimal halves, near and far from zero.
    for (int n = 1; n <= 3; ++n) {
        const double scale = std::pow(10.0, n);
        for (qint64 k = 0; k < 5000; ++k) {
            for (double base : {0.0, 1e6, 1e12}) {
                const double half = base + (double(k) + 0.5) / scale;
                values << half << std::nextafter(half, 0.0) << std::nextafter(half, 1e300) << -half;
            }
        }
    }
    return values;
}

} // namespace

class TestDecimalText : public QObject
{
    Q_OBJECT
private slots:
    void integersMatchQt()
    {
        QList<qint64> values = {0, 1, -1, 9, 10, -10, 127, -128, 255, 32767, -32768, 2147483647, -2147483647 - 1,
                                std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
                                1'700'000'000'000};
        QRandomGenerator rng(7);
        for (int i = 0; i < 200000; ++i)
            values << qint64(rng.generate64()) << qint64(rng.bounded(-100000, 100000));
        QByteArray out;
        for (qint64 n : std::as_const(values)) {
            out.resize(0);
            DecimalText::appendInteger(out, n);
            QCOMPARE(out, QByteArray::number(n));
        }
    }

    void fixedMatchesQtOnEdges()
    {
        const QList<double> values = edgeValues();
        for (int decimals = 0; decimals <= 3; ++decimals)
            for (double d : values)
                if (fixedText(d, decimals) != QByteArray::number(d, 'f', decimals))
                    QFAIL(qPrintable(QStringLiteral("%1 with %2 decimals: %3, Qt %4")
                                         .arg(d, 0, 'g', 17)
                                         .arg(decimals)
                                         .arg(QString::fromLatin1(fixedText(d, decimals)),
                                              QString::fromLatin1(QByteArray::number(d, 'f', decimals)))));
    }

    void fixedMatchesQtOnRandomDoubles()
    {
        QRandomGenerator rng(11);
        for (int i = 0; i < 2'000'000; ++i) {
            // Any 53 bits at any scale up to 2^53, one of ordinary size, and one of a
            // few decimals (where halves and near-halves gather).
            // (Any bits but with an exponent that keeps Qt's own text short:
            // a huge value takes it long, and takes ours to Qt's anyway.)
            const double d = std::ldexp(double(rng.generate64() >> 11), rng.bounded(-110, 0))
                           * (rng.generate() & 1 ? -1.0 : 1.0);
            const double values[] = {d, (rng.generateDouble() - 0.5) * std::pow(10.0, rng.bounded(-8, 16)),
                                     double(rng.bounded(-1000000, 1000000)) / std::pow(10.0, rng.bounded(0, 6))};
            for (double v : values) {
                const int decimals = int(rng.bounded(1, 4));
                if (fixedText(v, decimals) != QByteArray::number(v, 'f', decimals))
                    QFAIL(qPrintable(QStringLiteral("%1 with %2 decimals: %3, Qt %4")
                                         .arg(v, 0, 'g', 17)
                                         .arg(decimals)
                                         .arg(QString::fromLatin1(fixedText(v, decimals)),
                                              QString::fromLatin1(QByteArray::number(v, 'f', decimals)))));
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestDecimalText)
#include "tst_decimaltext.moc"
