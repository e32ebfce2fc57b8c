/*
 * Checks the sample pacer and the rate counter against a fake clock that each test advances by
 * hand. The pacer turns elapsed milliseconds into a whole number of samples due, carries the
 * fraction into later ticks, caps catch-up at one second and ignores backward steps. The counter
 * sums frame sizes and reports packets per second over a 3000 ms window, measured from its oldest
 * kept entry up to now.
 */
#include "datacounter.h"
#include "fakeclock.h"
#include "samplepacer.h"

#include <QTest>

#include <cmath>

// The monotonic clock's consumers that need no device: the sample pacer and the
// rate counter, driven by a fake clock.
class TestPacing : public QObject
{
    Q_OBJECT

private slots:
    void pacerCarriesFraction_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("tickMs");
        QTest::addColumn<QList<int>>("expected");
        // 125 Hz over 50 ms is 6.25 samples. The running totals 6.25, 12.5, 18.75 and 25 floor to
        // 6, 12, 18 and 25, so every fourth tick releases 7.
        QTest::newRow("125 Hz, 50 ms") << 125.0 << 50 << QList<int>{6, 6, 6, 7, 6, 6, 6, 7};
        QTest::newRow("250 Hz, 40 ms") << 250.0 << 40 << QList<int>{10, 10, 10};
        QTest::newRow("2000 Hz, 50 ms") << 2000.0 << 50 << QList<int>{100, 100};
        // 10 Hz over 30 ms is 0.3 samples per tick. The total reaches 1.2 on the fourth tick,
        // which releases the first sample, and 2.1 on the seventh, which releases the next.
        QTest::newRow("10 Hz, 30 ms") << 10.0 << 30 << QList<int>{0, 0, 0, 1, 0, 0, 1};
    }
    void pacerCarriesFraction()
    {
        QFETCH(double, rate);
        QFETCH(int, tickMs);
        QFETCH(QList<int>, expected);
        FakeClock clock;
        SamplePacer pacer;
        pacer.setRate(rate);
        QCOMPARE(pacer.due(), 0); // the first tick only takes the time
        QList<int> got;
        for (int i = 0; i < expected.size(); ++i) {
            clock.advance(tickMs);
            got << pacer.due();
        }
        QCOMPARE(got, expected);
    }

    void pacerRestartsAndCapsCatchUp()
    {
        FakeClock clock;
        SamplePacer pacer;
        pacer.setRate(250.0);
        pacer.due();
        clock.advance(10000);
        // A long pause releases at most one second, not ten.
        QCOMPARE(pacer.due(), 250);
        // An hour away again releases one second. The excess is dropped rather than carried, since
        // the next 40 ms give exactly 10.
        clock.advance(3600 * 1000);
        QCOMPARE(pacer.due(), 250);
        clock.advance(40);
        QCOMPARE(pacer.due(), 10);
        // A restart forgets the time since the last tick.
        clock.advance(500);
        pacer.restart();
        QCOMPARE(pacer.due(), 0);
        clock.advance(40);
        QCOMPARE(pacer.due(), 10);
        // A clock that stands still (or a test clock set back) releases nothing.
        clock.advance(-100);
        QCOMPARE(pacer.due(), 0);
        // After the set-back the pacer counts from the new, earlier time, so these 40 ms release
        // 10 rather than nothing.
        clock.advance(40);
        QCOMPARE(pacer.due(), 10);
    }

    void pacerWithoutRateReleasesNothing()
    {
        FakeClock clock;
        SamplePacer pacer;
        pacer.due();
        clock.advance(1000);
        QCOMPARE(pacer.due(), 0);
        pacer.setRate(-5); // ignored
        QCOMPARE(pacer.rate(), 0.0);
    }

    void counterRate()
    {
        FakeClock clock;
        DataCounter counter;
        QCOMPARE(counter.dataRate(), 0.0);
        counter.addFrame(125);
        clock.advance(1000);
        counter.addFrame(125);
        clock.advance(1000);
        counter.addFrame(125);
        QCOMPARE(counter.packets(), 375);
        // The current millisecond also holds a block; (now-2000, now-1000, now) gives 375/2 s.
        QCOMPARE(counter.dataRate(), 187.5);
        clock.advance(1000);
        // 375 over the 3000 ms from the oldest entry to now gives 125. An entry exactly 3000 ms
        // old is still counted.
        QCOMPARE(counter.dataRate(), 375.0 * 1000.0 / 3000.0);
        clock.advance(2500);
        // Every entry is older than the window now.
        QCOMPARE(counter.dataRate(), 0.0);
    }

    void counterNeverInfinite()
    {
        FakeClock clock;
        DataCounter counter;
        counter.addFrame(3);
        // All 3 packets share the current millisecond, so the span is zero and the counter answers
        // 0 instead of dividing by it. One millisecond later, 3 per ms becomes 3000 per second.
        const double rate = counter.dataRate();
        QVERIFY2(std::isfinite(rate), "all samples within one millisecond");
        QCOMPARE(rate, 0.0);
        clock.advance(1);
        QCOMPARE(counter.dataRate(), 3000.0);
    }

    void counterIgnoresEmptyFramesAndResets()
    {
        FakeClock clock;
        DataCounter counter;
        // Frames of zero or negative size neither add packets nor stamp the last-data time.
        counter.addFrame(0);
        counter.addFrame(-4);
        QCOMPARE(counter.packets(), 0);
        QCOMPARE(counter.lastDataTimestamp(), 0);
        counter.addFrame(10);
        QCOMPARE(counter.lastDataTimestamp(), clock.now());
        clock.advance(700);
        counter.updateTime();
        QCOMPARE(counter.lastDataTimestamp(), clock.now());
        QCOMPARE(counter.packets(), 10);

        // A non-positive interval leaves the 3000 ms window in place, but the reset still clears
        // packets and rate.
        counter.reset(0);
        QCOMPARE(counter.intervalMS(), 3000);
        counter.reset(-1);
        QCOMPARE(counter.intervalMS(), 3000);
        QCOMPARE(counter.packets(), 0);
        QCOMPARE(counter.dataRate(), 0.0);
        counter.reset(5000);
        QCOMPARE(counter.intervalMS(), 5000);
    }

    void counterDropsExpiredEntries()
    {
        FakeClock clock;
        DataCounter counter;
        counter.addFrame(100);
        clock.advance(3001);
        counter.addFrame(50);
        clock.advance(1000);
        // The first entry, now 4001 ms old, is dropped. 50 over the 1000 ms since the second entry
        // gives 50.
        QCOMPARE(counter.dataRate(), 50.0);
    }
};

QTEST_GUILESS_MAIN(TestPacing)
#include "tst_pacing.moc"
