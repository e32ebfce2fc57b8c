// Several readers of one core's grab stores, on the main thread, against the
// block intake on the core's thread: each takes at its own pace and gets
// every sample once; a slow one is told what it lost; one that stops or goes
// holds nothing back.
#include "coretesthelpers.h"
#include "fakeclock.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

Q_DECLARE_METATYPE(QList<int>)

class TestCoreReaders : public QObject, ThreadedCoreFixture
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readersAtTheirOwnPaceGetEverySample_data();
    void readersAtTheirOwnPaceGetEverySample();
    void laggingReaderIsToldWhatItLost_data();
    void laggingReaderIsToldWhatItLost();
    void stoppedReaderHoldsNothingBack();
    void releasedReaderHoldsNothingBack();
    void wallClockCorrectionMovesNoReader_data();
    void wallClockCorrectionMovesNoReader();
    void rebuildCountsWhatItDrops_data();
    void rebuildCountsWhatItDrops();
    void grabModeOffAndOnAgainCountsWhatPassed();

private:
    // Posts `count` counting blocks of n samples and waits until the core has taken them.
    void post(int n, int count);
    void waitProcessed();
    std::atomic<int> posted{0};
    std::atomic<int> processed{0};
    // The core's wall clock where a test sets it (outlives the test function).
    std::atomic<qint64> wallNow{0};
};

void TestCoreReaders::init()
{
    startThreadedCore();
    if (QTest::currentTestFailed())
        return;
    // Unfiltered, so every grabbed sample is the counting source's own value.
    core->setFilters(0, 0, 0, 0);
    posted = 0;
    processed = 0;
    // Direct and calling nothing back: safe under the core's lock.
    connect(core, &DudedeCore::newDataByChannel, core, [this] { ++processed; }, Qt::DirectConnection);
}

void TestCoreReaders::cleanup()
{
    stopThreadedCore();
}

void TestCoreReaders::post(int n, int count)
{
    postCounting(n, count);
    posted += count;
}

void TestCoreReaders::waitProcessed()
{
    QTRY_COMPARE_WITH_TIMEOUT(processed.load(), posted.load(), 20000);
}

void TestCoreReaders::readersAtTheirOwnPaceGetEverySample_data()
{
    // Reader r takes after every periods[r]-th round of posted blocks.
    QTest::addColumn<QList<int>>("periods");
    QTest::newRow("fast and slow") << QList<int>{1, 9};
    QTest::newRow("three paces") << QList<int>{1, 3, 7};
    QTest::newRow("one reader alone") << QList<int>{2};
}

void TestCoreReaders::readersAtTheirOwnPaceGetEverySample()
{
    QFETCH(QList<int>, periods);
    core->setStorageTimeSeconds(3600);
    core->startSpectrumCalculation(0.5f, 0.1f, 10.0f);
    core->enableDataGrabMode(true);
    const int readers = int(periods.size());
    QList<QList<float>> got(readers);
    QList<QList<float>> gotRaw(readers);
    QList<QList<qint64>> spectra(readers);
    qint64 skippedTotal = 0;
    const auto take = [&](int r) {
        qint64 skipped = 0;
        got[r] += core->grabFilteredData(DudedeCore::Reader(r + 10), &skipped).value(1);
        skippedTotal += skipped;
        gotRaw[r] += core->grabOriginalData(DudedeCore::Reader(r + 10), &skipped).value(2);
        skippedTotal += skipped;
        for (const TimestampedData& s : core->grabSpectrumData(DudedeCore::Reader(r + 10), &skipped))
            spectra[r].append(s.timestamp);
        skippedTotal += skipped;
    };
    // Every reader's position begins at its first take, before any sample.
    for (int r = 0; r < readers; ++r)
        take(r);
    const int n = 7;
    const int rounds = 60;
    for (int round = 1; round <= rounds; ++round) {
        post(n, 5);
        for (int r = 0; r < readers; ++r)
            if (round % periods.at(r) == 0)
                take(r);
    }
    waitProcessed();
    for (int r = 0; r < readers; ++r)
        take(r);

    const int total = n * 5 * rounds;
    QCOMPARE(skippedTotal, qint64(0));
    for (int r = 0; r < readers; ++r) {
        QCOMPARE(got.at(r).size(), total);
        QCOMPARE(gotRaw.at(r).size(), total);
        for (int k = 0; k < total; ++k) {
            QVERIFY2(got.at(r).at(k) == float(100000 + k),
                     qPrintable(QString("reader %1 sample %2 is %3").arg(r).arg(k).arg(got.at(r).at(k))));
            QVERIFY2(gotRaw.at(r).at(k) == float(200000 + k), qPrintable(QString("reader %1 raw %2").arg(r).arg(k)));
        }
        // Every window once, the same for every reader.
        QVERIFY(spectra.at(r).size() >= total / 125 * 10 - 20);
        QCOMPARE(spectra.at(r), spectra.at(0));
    }
}

void TestCoreReaders::laggingReaderIsToldWhatItLost_data()
{
    // The store keeps the storage time: 2 s at 125 Hz, 250 samples.
    QTest::addColumn<int>("arrived");
    QTest::addColumn<qint64>("expectSkipped");
    QTest::newRow("within the store") << 250 << qint64(0);
    QTest::newRow("one sample past it") << 251 << qint64(1);
    QTest::newRow("far past it") << 1000 << qint64(750);
}

void TestCoreReaders::laggingReaderIsToldWhatItLost()
{
    QFETCH(int, arrived);
    QFETCH(qint64, expectSkipped);
    core->setStorageTimeSeconds(2);
    core->enableDataGrabMode(true);
    const DudedeCore::Reader fast = 1;
    const DudedeCore::Reader slow = 2;
    core->grabFilteredData(fast);
    core->grabFilteredData(slow);
    for (int k = 0; k < arrived; k += 10) {
        post(10, 1);
        waitProcessed();
        qint64 skipped = -1;
        // The reader that keeps up never loses anything.
        QCOMPARE(core->grabFilteredData(fast, &skipped).value(0).size(), 10);
        QCOMPARE(skipped, qint64(0));
    }
    const int sent = (arrived + 9) / 10 * 10;
    qint64 skipped = -1;
    const QList<float> late = core->grabFilteredData(slow, &skipped).value(0);
    QCOMPARE(skipped, qint64(sent > 250 ? sent - 250 : 0));
    QCOMPARE(skipped, expectSkipped + (sent - arrived));
    // What it gets goes on without a gap from where the loss ends.
    QCOMPARE(late.size(), std::min(sent, 250));
    QCOMPARE(late.first(), float(skipped));
    QCOMPARE(late.last(), float(sent - 1));
    // And from then on it is whole again.
    post(10, 1);
    waitProcessed();
    QCOMPARE(core->grabFilteredData(slow, &skipped).value(0).first(), float(sent));
    QCOMPARE(skipped, qint64(0));
}

void TestCoreReaders::stoppedReaderHoldsNothingBack()
{
    core->setStorageTimeSeconds(3600);
    core->setReaderTimeouts(300, 60000);
    core->enableDataGrabMode(true);
    const DudedeCore::Reader active = 1;
    const DudedeCore::Reader stopped = 2;
    // Idle and forget times run on the monotonic clock.
    FakeClock clock;
    core->grabFilteredData(active);
    QCOMPARE(core->grabFilteredData(stopped).value(0).size(), 0);
    qsizetype peak = 0;
    int sent = 0;
    // 50 000 samples while the stopped reader still counts as taking: far
    // more than fits in the chunks a store keeps for reuse.
    const auto round = [&] {
        post(125, 40);
        sent += 5000;
        waitProcessed();
        core->grabFilteredData(active);
        clock.advance(20);
        return CoreTestAccess::grabStore(*core).first;
    };
    for (int i = 0; i < 10; ++i)
        peak = std::max(peak, round());
    clock.advance(300);
    round();
    // Held back while the stopped reader might still come...
    QVERIFY2(peak > 2 * ChunkFifo<float>::ChunkSize, qPrintable(QString::number(peak)));
    // ...and given back once it counts as idle: only the chunks kept for reuse stay.
    const QPair<qsizetype, qsizetype> after = CoreTestAccess::grabStore(*core);
    QCOMPARE(after.first, qsizetype(0));
    QVERIFY2(after.second <= 4 * qsizetype(CursorFifo<float>::KeptSpareChunks), qPrintable(QString::number(after.second)));
    // Coming back, it is told what it lost and goes on without a repeat.
    post(10, 1);
    waitProcessed();
    qint64 skipped = 0;
    const QList<float> back = core->grabFilteredData(stopped, &skipped).value(0);
    QCOMPARE(skipped, qint64(sent));
    QCOMPARE(back.size(), 10);
    QCOMPARE(back.first(), float(sent));
}

void TestCoreReaders::releasedReaderHoldsNothingBack()
{
    core->setStorageTimeSeconds(3600);
    core->enableDataGrabMode(true);
    core->grabFilteredData(1);
    core->grabFilteredData(2);
    post(10, 5);
    waitProcessed();
    QCOMPARE(core->grabFilteredData(1).value(0).size(), 50);
    QCOMPARE(CoreTestAccess::grabStore(*core).first, qsizetype(50));
    core->releaseReader(2);
    QCOMPARE(CoreTestAccess::grabStore(*core).first, qsizetype(0));
    // A released reader that comes back is a new one: it starts at what is held.
    post(10, 1);
    waitProcessed();
    qint64 skipped = -1;
    QCOMPARE(core->grabFilteredData(2, &skipped).value(0).first(), 50.0f);
    QCOMPARE(skipped, qint64(0));
}

void TestCoreReaders::wallClockCorrectionMovesNoReader_data()
{
    QTest::addColumn<qint64>("wallMoves");
    QTest::newRow("set forward 15 min") << qint64(15 * 60'000);
    QTest::newRow("set back an hour") << qint64(-3'600'000);
}

// Readers' idle and forget times follow the time that passed, not the wall
// clock's corrections: a reader is neither forgotten by a clock set forward
// nor kept holding memory by a clock set back.
void TestCoreReaders::wallClockCorrectionMovesNoReader()
{
    QFETCH(qint64, wallMoves);
    FakeClock clock;
    wallNow = 1'700'000'000'000LL;
    core->setClock([this] { return wallNow.load(); });
    core->setStorageTimeSeconds(3600);
    core->enableDataGrabMode(true);
    const DudedeCore::Reader steady = 1;
    const DudedeCore::Reader other = 2;
    core->grabFilteredData(steady);
    core->grabFilteredData(other);
    post(10, 10);
    waitProcessed();
    wallNow += wallMoves;
    clock.advance(1000);
    qint64 skipped = -1;
    QCOMPARE(core->grabFilteredData(steady, &skipped).value(0).size(), 100);
    QCOMPARE(skipped, qint64(0));
    QList<float> got = core->grabFilteredData(other, &skipped).value(0);
    QCOMPARE(skipped, qint64(0));
    QCOMPARE(got.size(), 100);
    QCOMPARE(got.first(), 0.0f);

    // The other reader stops taking; 31 s later it holds nothing back, and
    // coming back it is told what it missed.
    post(10, 10);
    waitProcessed();
    clock.advance(ReaderCursors::DefaultIdleMs + 1000);
    QCOMPARE(core->grabFilteredData(steady, &skipped).value(0).size(), 100);
    QCOMPARE(CoreTestAccess::grabStore(*core).first, qsizetype(0));
    post(10, 1);
    waitProcessed();
    got = core->grabFilteredData(other, &skipped).value(0);
    QCOMPARE(skipped, qint64(100));
    QCOMPARE(got.size(), 10);
    QCOMPARE(got.first(), 200.0f);
}

void TestCoreReaders::rebuildCountsWhatItDrops_data()
{
    // What the commands "sethpf", "setlpf", "setbsf", "setfilters" and
    // "setmontage" (names) ask of the core, and a change of a channel's
    // derivation, after which the raw samples mean something else.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rawKept");
    QTest::newRow("high-pass") << "hpf" << true;
    QTest::newRow("low-pass") << "lpf" << true;
    QTest::newRow("band-stop") << "bsf" << true;
    QTest::newRow("all filters") << "filters" << true;
    QTest::newRow("montage names") << "names" << true;
    QTest::newRow("channel scale") << "scale" << false;
}

// A rebuild drops the filtered samples and spectra held for a reader; its
// next take says how many. The raw samples survive a rebuild that leaves
// them as they were.
void TestCoreReaders::rebuildCountsWhatItDrops()
{
    QFETCH(QString, change);
    QFETCH(bool, rawKept);
    core->setStorageTimeSeconds(3600);
    core->startSpectrumCalculation(0.5f, 0.1f, 10.0f);
    core->enableDataGrabMode(true);
    const DudedeCore::Reader reader = 7;
    core->grabFilteredData(reader);
    core->grabOriginalData(reader);
    core->grabSpectrumData(reader);
    post(25, 10);
    waitProcessed();
    const qint64 spectraHeld = core->getSpectrumData().size();
    QVERIFY(spectraHeld > 0);

    if (change == "hpf")
        core->setHPF(1.0f, true);
    else if (change == "lpf")
        core->setLPF(30.0f, true);
    else if (change == "bsf")
        core->setBSF(50.0f, true);
    else if (change == "filters")
        core->setFilters(30.0f, 1.0f, 50.0f, 0.0f);
    else if (change == "names")
        QVERIFY(core->setMontageChannelNames({"A", "B", "C", "D"}));
    else if (change == "scale")
        core->setChannelScale(2, 2.0, true);
    post(25, 4);
    waitProcessed();

    qint64 skipped = -1;
    const QList<float> filtered = core->grabFilteredData(reader, &skipped).value(0);
    QCOMPARE(skipped, qint64(250));
    QCOMPARE(filtered.size(), 100);
    const QList<float> raw = core->grabOriginalData(reader, &skipped).value(2);
    QCOMPARE(skipped, qint64(rawKept ? 0 : 250));
    QCOMPARE(raw.size(), rawKept ? 350 : 100);
    const float scale = rawKept ? 1.0f : 2.0f;
    for (qsizetype k = 0; k < raw.size(); ++k)
        QCOMPARE(raw.at(k), scale * float(200000 + k + 350 - raw.size()));
    core->grabSpectrumData(reader, &skipped);
    QCOMPARE(skipped, spectraHeld);
    // Whole again from then on.
    post(25, 1);
    waitProcessed();
    QCOMPARE(core->grabFilteredData(reader, &skipped).value(0).size(), 25);
    QCOMPARE(skipped, qint64(0));
}

// Grab mode switched off and on again ("disabledatagrabmode", then
// "enabledatagrabmode"): the stores take nothing meanwhile, and a reader's
// next take says how much went by, once. A reader that first takes after it
// has missed nothing.
void TestCoreReaders::grabModeOffAndOnAgainCountsWhatPassed()
{
    core->setStorageTimeSeconds(3600);
    core->startSpectrumCalculation(0.5f, 0.1f, 10.0f);
    core->enableDataGrabMode(true);
    const DudedeCore::Reader reader = 5;
    const DudedeCore::Reader early = 8; // takes as soon as the mode is back, before any sample
    core->grabFilteredData(reader);
    core->grabOriginalData(reader);
    core->grabSpectrumData(reader);
    core->grabFilteredData(early);
    post(25, 4);
    waitProcessed();
    QCOMPARE(core->grabFilteredData(early).value(0).size(), 100);
    core->enableDataGrabMode(false);
    post(25, 6);
    waitProcessed();
    core->enableDataGrabMode(true);
    qint64 earlySkipped = -1;
    QCOMPARE(core->grabFilteredData(early, &earlySkipped).value(0).size(), 0);
    QCOMPARE(earlySkipped, qint64(150));
    post(25, 2);
    waitProcessed();
    QCOMPARE(core->grabFilteredData(early, &earlySkipped).value(0).size(), 50);
    QCOMPARE(earlySkipped, qint64(0));

    qint64 skipped = -1;
    const QList<float> filtered = core->grabFilteredData(reader, &skipped).value(1);
    QCOMPARE(skipped, qint64(150));
    QCOMPARE(filtered.size(), 150);
    // Channel 1 counts from 100000: the samples before the gap, then those after it.
    QCOMPARE(filtered.at(99), 100099.0f);
    QCOMPARE(filtered.at(100), 100250.0f);
    core->grabOriginalData(reader, &skipped);
    QCOMPARE(skipped, qint64(150));
    core->grabSpectrumData(reader, &skipped);
    QVERIFY2(skipped > 0, qPrintable(QString::number(skipped)));
    qint64 newcomerSkipped = -1;
    QCOMPARE(core->grabFilteredData(DudedeCore::Reader(6), &newcomerSkipped).value(0).size(), 0);
    QCOMPARE(newcomerSkipped, qint64(0));

    // Told once: whole again from then on.
    post(25, 1);
    waitProcessed();
    QCOMPARE(core->grabFilteredData(reader, &skipped).value(0).size(), 25);
    QCOMPARE(skipped, qint64(0));
    core->grabSpectrumData(reader, &skipped);
    QCOMPARE(skipped, qint64(0));
    QCOMPARE(core->grabFilteredData(DudedeCore::Reader(6), &newcomerSkipped).value(0).size(), 25);
    QCOMPARE(newcomerSkipped, qint64(0));
}

QTEST_GUILESS_MAIN(TestCoreReaders)
#include "tst_corereaders.moc"
