/*
 * Checks the numeric helpers from numericutils.h on QList, std::vector and NList inputs: averages,
 * medians, mean and variance, smoothing, scaling and conversion, clamping, angle wrapping and
 * point arithmetic. The expected values pin down edge cases: empty inputs give zero or leave
 * outputs untouched, integer results truncate toward zero, and wrapping keeps both ends of its
 * range while returning out-of-reach magnitudes unchanged.
 */
#include "numericutils.h"

#include <QtTest>

#include <cmath>
#include <limits>

class TestNumericUtils : public QObject
{
    Q_OBJECT

private slots:
    void averagesAndMinmax()
    {
        // Integer averages truncate toward zero: 1.5 gives 1 and -1.5 gives -1.
        QCOMPARE(average(QList<int>{1, 2}), 1);
        QCOMPARE(average(QList<int>{-1, -2}), -1);
        QCOMPARE(average(QList<double>{1, 2}), 1.5);
        QCOMPARE(average(QList<float>{1, 2}), 1.5f);
        QCOMPARE(average(std::vector<double>{1, 2, 6}), 3.0);
        QCOMPARE(average(QList<int>{}), 0);
        QCOMPARE(average(QList<double>{}), 0.0);
        QCOMPARE(average(std::vector<float>{}), 0.0f);
        // A long list of large values must not overflow the integer sum.
        QCOMPARE(average(QList<int>(1000, 2000000000)), 2000000000);

        int mn = 42, mx = 43;
        // An empty list leaves both outputs as they were.
        minmax(QList<int>{}, mn, mx);
        QCOMPARE(mn, 42);
        QCOMPARE(mx, 43);
        minmax(QList<int>{3, -1, 7}, mn, mx);
        QCOMPARE(mn, -1);
        QCOMPARE(mx, 7);
        double dmn = 0, dmx = 0;
        minmax(std::vector<double>{2.5, -4.0, 1.0}, dmn, dmx);
        QCOMPARE(dmn, -4.0);
        QCOMPARE(dmx, 2.5);
        QCOMPARE(sum(QList<double>{1.5, 2.5}), 4.0);
    }

    void medians()
    {
        QList<float> odd{3, 1, 2};
        QCOMPARE(median(odd), 2.0f);
        // median works on a copy, so the input keeps its order.
        QCOMPARE(odd, (QList<float>{3, 1, 2}));
        // An even count averages the two middle values: 2 and 3 give 2.5.
        QCOMPARE(median(QList<double>{4, 1, 3, 2}), 2.5);
        QCOMPARE(median(std::vector<double>{}), 0.0);
        QCOMPARE(median(std::vector<float>{5.0f}), 5.0f);

        const QList<double> list{5, 1, 4, 2, 3};
        QCOMPARE(medianParams(list, 2, 1), 2.0);
        // The combinations the function rejects give 0, including both arguments at the 32-bit
        // unsigned maximum.
        QCOMPARE(medianParams(list, 0, 1), 0.0);
        QCOMPARE(medianParams(list, 4, 1), 0.0);
        QCOMPARE(medianParams(list, 2, 2), 3.0);
        QCOMPARE(medianParams(list, 3, 0), 2.0);
        QCOMPARE(medianParams(list, 0xFFFFFFFFu, 0xFFFFFFFFu), 0.0);
    }

    void meanVariance()
    {
        double m = -1, v = -1, d = -1;
        // Variance divides by n - 1: the squared deviations from the mean 5 add up to 32, giving
        // 32 / 7. The third output is its square root.
        m_d_cko(QList<double>{2, 4, 4, 4, 5, 5, 7, 9}, &m, &v, &d);
        QCOMPARE(m, 5.0);
        QVERIFY(qFuzzyCompare(v, 32.0 / 7.0));
        QVERIFY(qFuzzyCompare(d, std::sqrt(32.0 / 7.0)));
        m_d_cko(QList<double>{}, &m, &v, &d);
        QCOMPARE(m, 0.0);
        QCOMPARE(v, 0.0);
        QCOMPARE(d, 0.0);
        float fm, fv, fd;
        // With one value the n - 1 divisor is 0, and variance and deviation come out NaN rather
        // than 0.
        m_d_cko(QList<float>{3}, &fm, &fv, &fd);
        QCOMPARE(fm, 3.0f);
        QVERIFY(std::isnan(fv) && std::isnan(fd));
    }

    void smoothing()
    {
        // Each item averages itself with the items after it in the window: 1 and 2 give 1.5,
        // truncated to 1 for int. The last item, lacking a full window, repeats the result before
        // it.
        QCOMPARE(smoothenVector(QList<int>{1, 2, 3, 4, 5}, 2), (QList<int>{1, 2, 3, 4, 4}));
        QCOMPARE(smoothenVector(QList<double>{1, 2, 3, 4, 5}, 2), (QList<double>{1.5, 2.5, 3.5, 4.5, 4.5}));
        // Window 3: averages of 1-3, 2-4 and 3-5 give 2, 3 and 4, and the last two items repeat 4.
        QCOMPARE(smoothenVector(QList<float>{1, 2, 3, 4, 5}, 3), (QList<float>{2, 3, 4, 4, 4}));
        QCOMPARE(smoothenVector(QList<int>{1, 2, 3}, 1), (QList<int>{1, 2, 3}));
        // A window as long as the list returns it unchanged.
        QCOMPARE(smoothenVector(QList<int>{1, 2, 3}, 3), (QList<int>{1, 2, 3}));
        QCOMPARE(smoothenVector(QList<double>{}, 4), QList<double>{});

        QList<float> f{1, 2};
        QCOMPARE(multiplyVector(f, 2.0f), (QList<float>{2, 4}));
        // multiplyVector returns a new list; the input stays {1, 2}.
        QCOMPARE(f, (QList<float>{1, 2}));
        multiplyVectorInplace(f, 3.0f);
        QCOMPARE(f, (QList<float>{3, 6}));
        QCOMPARE(convertVectorDoubleToFloat(QList<double>{0.1, 2}), (QList<float>{0.1f, 2.0f}));
        QCOMPARE(convertVectorFloatToDouble(QList<float>{0.5f}), QList<double>{0.5});
        QCOMPARE(stdVectorDoubleToFloat(std::vector<double>{1.25}), std::vector<float>{1.25f});
    }

    void limits()
    {
        QCOMPARE(limit(5, 0, 10), 5);
        QCOMPARE(limit(-5, 0, 10), 0);
        // The lower bound is tested first and its result returned: 5 is below 10 and gives 10; 15
        // is not below 10 but is above 0, and gives 0.
        QCOMPARE(limit(5, 10, 0), 10);
        QCOMPARE(limit(15, 10, 0), 0);
        QCOMPARE(limit(1.5f, 0.0f, 1.0f), 1.0f);
        // NaN fails every comparison and passes through.
        QVERIFY(std::isnan(limit(qQNaN(), 0.0, 1.0)));
        QCOMPARE(cropToMinMax(7.0, 0.0, 5.0), 5.0);
        QCOMPARE(powerInt(2, 10), 1024.0);
        QCOMPARE(powerInt(3, 1), 3.0);
        QCOMPARE(powerInt(3, 0), 1.0);
    }

    void angles_data()
    {
        QTest::addColumn<int>("kind"); // 0: 180, 1: 360
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("expected");
        // Both ends of a range are kept: 540 comes down to 180, not -180, and 720 to 360, not 0.
        QTest::newRow("540 to 180") << 0 << 540.0 << 180.0;
        QTest::newRow("-190 to 170") << 0 << -190.0 << 170.0;
        QTest::newRow("180 stays") << 0 << 180.0 << 180.0;
        QTest::newRow("-180 stays") << 0 << -180.0 << -180.0;
        QTest::newRow("-30 to 330") << 1 << -30.0 << 330.0;
        QTest::newRow("360 stays") << 1 << 360.0 << 360.0;
        QTest::newRow("720 to 360") << 1 << 720.0 << 360.0;
        QTest::newRow("0 stays") << 1 << 0.0 << 0.0;
        QTest::newRow("many turns") << 0 << 3600000.0 + 90.0 << 90.0;
        // A value tens of thousands of turns below zero still lands in range.
        QTest::newRow("many turns down") << 1 << -36000000.0 - 10.0 << 350.0;
    }
    void angles()
    {
        QFETCH(int, kind);
        QFETCH(double, in);
        QFETCH(double, expected);
        QCOMPARE(kind == 0 ? limitAngle180(in) : limitAngle360(in), expected);
    }

    void hugeAnglesReturnAtOnce()
    {
        // A loop of 360-degree steps would never end here (or take years).
        QCOMPARE(limitAngle180(1e300), 1e300);
        // 1e300 and -1e300 come back unchanged, as do infinity and NaN below.
        QCOMPARE(limitAngle360(-1e300), -1e300);
        QVERIFY(std::isinf(limitAngle180(std::numeric_limits<double>::infinity())));
        QVERIFY(std::isnan(limitAngle360(qQNaN())));
        const double big = limitAngle360(1e15 + 45.0);
        QVERIFY2(big >= 0.0 && big <= 360.0, qPrintable(QString::number(big)));
        // 1e15 is still reduced: the result is 45 plus the remainder of 1e15 by 360, within [0,
        // 360].
        QCOMPARE(big, 45.0 + std::fmod(1e15, 360.0));
        // The general form with explicit bounds takes 725 down two turns to 5.
        QCOMPARE(limitAngle(725.0, 0.0, 360.0), 5.0);
        // A range narrower than a turn: up past min, then down past max, as the
        // stepping loop would end.
        QCOMPARE(limitAngle(5.0, 10.0, 20.0), 5.0);
    }

    void points()
    {
        QPoint a(1, 1), b(2, 4);
        // Halves truncate toward zero: (1 + 2) / 2 = 1, (1 + 4) / 2 = 2, and (-1 + 0) / 2 = 0.
        QCOMPARE(middlePoint(a, b), QPoint(1, 2));
        QPoint c(-1, 0), o(0, 0);
        QCOMPARE(middlePoint(c, o), QPoint(0, 0));
        // deltaPoint subtracts its second point from its first.
        QCOMPARE(deltaPoint(b, a), QPoint(1, 3));
        QPoint p(3, 4);
        // distance is Euclidean, here a 3-4-5 triangle. distanceX and distanceY give absolute
        // gaps, so argument order does not matter.
        QCOMPARE(distance(o, p), 5.0);
        QCOMPARE(distanceX(o, p), 3.0);
        QCOMPARE(distanceY(p, o), 4.0);
        // The sum (-3, 6) over 3 points gives (-1, 2); two points summing to (5, 5) give (2, 2);
        // an empty list gives the origin.
        QCOMPARE(middlePoint(QList<QPoint>{{0, 0}, {1, 1}, {-4, 5}}), QPoint(-1, 2));
        QCOMPARE(middlePoint(NList<QPoint>{{2, 2}, {3, 3}}), QPoint(2, 2));
        QCOMPARE(middlePoint(QList<QPoint>{}), QPoint(0, 0));
    }
};

QTEST_GUILESS_MAIN(TestNumericUtils)
#include "tst_numericutils.moc"
