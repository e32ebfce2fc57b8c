/*
 * Drives a DudedeCore on the test thread through CoreFixture's scripted headsets, feeding blocks
 * with addDataChannelWise or addData and reading back montage data, histories, grab buffers,
 * spectra, rhythms, meta indexes and custom algorithms. Most tests turn every filter off so output
 * can be compared with input value for value. Tests that depend on time point the core at a local
 * wall-clock value through CoreTestAccess::setClockValue and advance a FakeClock on their own, so
 * wall and monotonic time can be moved apart on purpose. init resets the static Use_FIR flag
 * before each test.
 */
#include "coretesthelpers.h"
#include "fakeclock.h"

#include "custommathalgorithm.h"
#include "customrhythmalgorithm.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

// Channel i reads device channel i as g1 with no second input (g2 of -1); montageArithmetic edits
// g2, scale and offset from here.
QList<MontageChannel> plainMontage(int n)
{
    QList<MontageChannel> m;
    for (int i = 0; i < n; ++i)
        m.append(MontageChannel(QStringLiteral("C%1").arg(i), i, -1, 0, 0, 0, 1, 1, 0));
    return m;
}

// Yields samples start to start + n - 1 of the wave, so calls with start advanced by n join into
// one unbroken sine; at 10 Hz and rate 125 a period is 12.5 samples.
QList<float> sine(int n, double f, double rate, qint64 start, double amp = 20.0)
{
    QList<float> out;
    out.reserve(n);
    for (int k = 0; k < n; ++k)
        out.append(float(amp * std::sin(2.0 * M_PI * f * double(start + k) / rate)));
    return out;
}

} // namespace

class TestCorePipeline : public QObject
{
    Q_OBJECT
private slots:
    void init() { DudedeCore::Use_FIR = false; }
    void defaultResult();
    void montageArithmetic();
    void refusedBlocks();
    void addDataSplitsChannels();
    void historiesCappedByStorageTime();
    void getVersusGrabLosesAndRepeatsNothing();
    void qualityTable_data();
    void qualityTable();
    void spectraAndHistory();
    void spectrumStoreKeepsStorageTimeAcrossClockCorrections_data();
    void spectrumStoreKeepsStorageTimeAcrossClockCorrections();
    void badPeriodZeroesIndex_data();
    void badPeriodZeroesIndex();
    void rhythmAndIndexHistoriesBounded();
    void readersBeforeDevice();
    void channelIndexesFromNames();
    void meditationRange();
    void customAlgorithmsInOrder();
    void addedAlgorithmKnowsTheChannelNames();
};

void TestCorePipeline::defaultResult()
{
    DudedeDataResult r;
    QVERIFY(!r.hasSpectrum && !r.hasRhythms && !r.hasMeditation && !r.hasConcentration);
    QVERIFY(r.filteredData.isEmpty() && r.spectrum.isEmpty() && r.rhythms.isEmpty());
    // Unset index values read -1.
    QCOMPARE(r.meditation.average, -1.0f);
    QCOMPARE(r.concentration.top, -1.0f);
}

void TestCorePipeline::montageArithmetic()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    QList<MontageChannel> m = plainMontage(3);
    m[0].g2 = 1;
    m[0].scale = 2.0;
    m[0].offset = 1.0;
    m[1].g1 = -1;
    m[1].scale = 5.0;
    m[1].offset = 3.0;
    // Montage channel 0 computes (g1 - g2) * scale + offset: (5 - 1) * 2 + 1 = 9 and (6 - 1) * 2 +
    // 1 = 11. Channel 1 has no input and stays 0 despite its scale and offset; channel 2 copies
    // device channel 2.
    QVERIFY(fx.startHeadset("KV4 (AB12)", 4, m, 4));
    // Blocks carry the device's 4 channels; the montage derives 3 from them.
    QSignalSpy data(&fx.core, &DudedeCore::newDataByChannel);
    QVERIFY(fx.core.addDataChannelWise({{5, 6}, {1, 1}, {7, 8}}).filteredData.isEmpty());
    const DudedeDataResult r = fx.core.addDataChannelWise({{5, 6}, {1, 1}, {7, 8}, {9, 9}});
    QCOMPARE(data.count(), 1);
    QCOMPARE(r.filteredData, (QList<QList<float>>{{9, 11}, {0, 0}, {7, 8}}));
    QCOMPARE(fx.core.getRawData(), r.filteredData);
    QCOMPARE(fx.core.getFilteredData(), r.filteredData);
    // getRawDeviceData keeps the device's four channels from before the montage.
    QCOMPARE(fx.core.getRawDeviceData(), (QList<QList<float>>{{5, 6}, {1, 1}, {7, 8}, {9, 9}}));
}

void TestCorePipeline::refusedBlocks()
{
    CoreFixture fx;
    // Before any device is started a block is refused.
    QCOMPARE(fx.core.addDataChannelWise({{1, 2}}).filteredData.size(), 0);
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    QSignalSpy results(&fx.core, &DudedeCore::newDudedeDataResult);
    QVERIFY(fx.core.addDataChannelWise({{1, 2}}).filteredData.isEmpty());
    QVERIFY(fx.core.addDataChannelWise({{}, {}}).filteredData.isEmpty());
    QVERIFY(fx.core.addDataChannelWise({}).filteredData.isEmpty());
    QCOMPARE(results.count(), 0);
    // Refused blocks leave one empty list per channel.
    QCOMPARE(fx.core.getRawData(), (QList<QList<float>>{{}, {}}));
}

void TestCorePipeline::addDataSplitsChannels()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    QVERIFY(fx.startHeadset("KV4 (AB12)", 4));
    // The flat list is cut into equal consecutive runs, one per channel: 10 values over 4 channels
    // give 2 each and drop 8 and 9; 3 values give none.
    const DudedeDataResult r = fx.core.addData(ramp(10));
    QCOMPARE(r.filteredData, (QList<QList<float>>{{0, 1}, {2, 3}, {4, 5}, {6, 7}}));
    QVERIFY(fx.core.addData(ramp(3)).filteredData.isEmpty());
}

void TestCorePipeline::historiesCappedByStorageTime()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    ScriptedDevice* dev = fx.startHeadset("KV16 (AB12)", 16, plainMontage(16), 16);
    QVERIFY(dev);
    // 30 blocks of 100 make 3000 samples at 250 Hz, capped at 2500 (10 s), so the first 500 are
    // gone.
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 250.0f);
    fx.core.enableDataGrabMode(true);
    for (int i = 0; i < 30; ++i) {
        QList<QList<float>> block;
        for (int c = 0; c < 16; ++c)
            block.append(ramp(100, float(i * 100)));
        fx.core.addDataChannelWise(block);
    }
    for (const auto& lists : {fx.core.getRawDeviceData(), fx.core.getRawData(), fx.core.getFilteredData(),
                              fx.core.grabOriginalData(), fx.core.grabFilteredData()}) {
        QCOMPARE(lists.size(), 16);
        QCOMPARE(lists[3].size(), 2500);
        QCOMPARE(lists[3].first(), 500.0f);
        QCOMPARE(lists[3].last(), 2999.0f);
    }
    // A shorter storage time takes effect with the next block.
    fx.core.setStorageTimeSeconds(2);
    QList<QList<float>> block;
    for (int c = 0; c < 16; ++c)
        block.append(ramp(10, 3000));
    fx.core.addDataChannelWise(block);
    QCOMPARE(fx.core.getFilteredData()[0].size(), 500);
    QCOMPARE(fx.core.getFilteredData()[0].last(), 3009.0f);
}

void TestCorePipeline::getVersusGrabLosesAndRepeatsNothing()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    ScriptedDevice* dev = fx.startHeadset("KV4 (AB12)", 4);
    QVERIFY(dev);
    fx.core.enableDataGrabMode(true);
    QList<float> grabbedRaw, grabbedFiltered;
    // Uneven block sizes let the grabs fall at different points in the stream.
    const int sizes[] = {1, 7, 13, 25, 3, 60, 2, 9};
    for (int round = 0; round < 40; ++round) {
        dev->pushCounting(sizes[round % 8]);
        QCoreApplication::processEvents();
        if (round % 3 == 2) {
            // Grabbing must not change what getFilteredData returns, and a second grab straight
            // after must come back empty.
            const auto before = fx.core.getFilteredData();
            grabbedFiltered += fx.core.grabFilteredData().at(2);
            grabbedRaw += fx.core.grabOriginalData().at(2);
            QCOMPARE(fx.core.getFilteredData(), before);
            const auto again = fx.core.grabFilteredData();
            QCOMPARE(again.size(), 4);
            QVERIFY(again.at(0).isEmpty());
        }
    }
    grabbedFiltered += fx.core.grabFilteredData().at(2);
    grabbedRaw += fx.core.grabOriginalData().at(2);
    // The grabbed samples add up to every counted value the device pushed, in order from 200000,
    // with none lost and none repeated.
    QCOMPARE(qint64(grabbedFiltered.size()), dev->next);
    for (qsizetype k = 0; k < grabbedFiltered.size(); ++k) {
        QVERIFY2(grabbedFiltered.at(k) == float(k + 200000), qPrintable(QString("sample %1").arg(k)));
        QCOMPARE(grabbedRaw.at(k), grabbedFiltered.at(k));
    }
}

void TestCorePipeline::qualityTable_data()
{
    QTest::addColumn<float>("p");
    QTest::addColumn<int>("q");
    // The quality rises 10 per unit of power up to 100 at 10, truncating (9.99 gives 99), stays at
    // 100 up to 30, falls to 0 at 50 (40 gives 50) and stays 0 above.
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("5") << 5.0f << 50;
    QTest::newRow("9.99") << 9.99f << 99;
    QTest::newRow("10") << 10.0f << 100;
    QTest::newRow("30") << 30.0f << 100;
    QTest::newRow("40") << 40.0f << 50;
    QTest::newRow("50") << 50.0f << 0;
    QTest::newRow("80") << 80.0f << 0;
}

void TestCorePipeline::qualityTable()
{
    QFETCH(float, p);
    QFETCH(int, q);
    QCOMPARE(DudedeCore::signalQualityFromPower(p), q);
}

void TestCorePipeline::spectrumStoreKeepsStorageTimeAcrossClockCorrections_data()
{
    QTest::addColumn<qint64>("wallMoves");
    QTest::newRow("set back an hour") << qint64(-3'600'000);
    QTest::newRow("set forward 15 min") << qint64(15 * 60'000);
}

// Grab mode's spectra are kept for the storage time that passed, whatever
// the wall clock is set to meanwhile: not for an hour more after it is set
// back, not dropped all at once when it is set forward.
void TestCorePipeline::spectrumStoreKeepsStorageTimeAcrossClockCorrections()
{
    QFETCH(qint64, wallMoves);
    FakeClock clock;
    CoreFixture fx;
    qint64 now = 1700000000000LL;
    // The core reads its wall clock from now, which the test moves by hand.
    CoreTestAccess::setClockValue(fx.core, &now);
    fx.core.setFilters(0, 0, 0, 0);
    fx.core.setStorageTimeSeconds(2);
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    QVERIFY(fx.core.startSpectrumCalculation(0.5f, 0.2f, 10.0f));
    fx.core.enableDataGrabMode(true);
    // Blocks of 200 ms, one window step each.
    const int n = int(fx.core.getCurrentDeviceFrequency() / 5.0f);
    QVERIFY(n > 0);
    const auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            now += 200;
            clock.advance(200);
            fx.core.addDataChannelWise({ramp(n), ramp(n)});
        }
    };
    feed(30);
    const qsizetype held = fx.core.getSpectrumData().size();
    // 30 blocks take 6 s, and a 2 s store holds 10 or 11 spectra at one per 200 ms.
    QVERIFY2(held >= 10 && held <= 11, qPrintable(QString::number(held)));
    // Only the wall clock jumps; the monotonic clock advances the usual 200 ms, so the store
    // neither keeps nor drops anything extra.
    now += wallMoves;
    feed(1);
    QCOMPARE(fx.core.getSpectrumData().size(), held);
    feed(30);
    QCOMPARE(fx.core.getSpectrumData().size(), held);
}

void TestCorePipeline::spectraAndHistory()
{
    // The store's storage time runs on the monotonic clock, its time stamps on the wall clock.
    FakeClock clock;
    CoreFixture fx;
    qint64 now = 1700000000000LL;
    CoreTestAccess::setClockValue(fx.core, &now);
    fx.core.setFilters(0, 0, 0, 0);
    fx.core.setStorageTimeSeconds(2);
    // KV8 runs at 125 Hz, so 25 samples are 200 ms per block; 40 blocks make 8 s.
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    QVERIFY(fx.core.startSpectrumCalculation(1.0f, 0.5f, 10.0f));
    QCOMPARE(fx.core.getSpectrumWindowSeconds(), 1.0f);
    QCOMPARE(fx.core.getCurrentSpectrumFrequencies().size() > 10, true);
    fx.core.enableDataGrabMode(true);
    QSignalSpy quality(&fx.core, &DudedeCore::newSignalQuality);
    int spectra = 0;
    qint64 pos = 0;
    for (int b = 0; b < 40; ++b) {
        QList<QList<float>> block;
        for (int c = 0; c < 8; ++c)
            block.append(sine(25, 10.0, 125.0, pos));
        pos += 25;
        now += 200;
        clock.advance(200);
        const DudedeDataResult r = fx.core.addDataChannelWise(block);
        // Every result carries eight spectrum lists, whether or not a new spectrum was made.
        QCOMPARE(r.spectrum.size(), 8);
        if (r.hasSpectrum) {
            ++spectra;
            QCOMPARE(r.rhythms.size(), 8);
            QVERIFY(r.rhythms[0].contains("alpha"));
            QVERIFY(r.hasMeditation && r.hasConcentration);
        }
    }
    QVERIFY(spectra >= 10);
    // One quality signal per channel per block.
    QCOMPARE(quality.count(), 40 * 8);
    // One entry per new spectrum, none older than the storage time.
    const QList<TimestampedData> history = fx.core.getSpectrumData();
    QVERIFY(!history.isEmpty());
    QVERIFY(history.size() <= spectra);
    // A 2 s storage time keeps at most 2000 ms between the oldest and newest stamps, so earlier
    // spectra have been dropped.
    QVERIFY(history.last().timestamp - history.first().timestamp <= 2000);
    QVERIFY(history.size() < spectra);
    for (int i = 1; i < history.size(); ++i)
        QVERIFY(history[i].timestamp > history[i - 1].timestamp);
    QCOMPARE(history.last().data.size(), 8);
    // A grab returns the whole history once and leaves it empty.
    QCOMPARE(fx.core.grabSpectrumData().size(), history.size());
    QVERIFY(fx.core.grabSpectrumData().isEmpty());
    // The alpha band holds the 10 Hz sine.
    const QList<StandartRhythmSample> rh = fx.core.getLastStandartRhythms();
    QCOMPARE(rh.size(), 8);
    QVERIFY(rh[0].alpha > 80.0f);
    // The rhythms carry the timestamp of the newest spectrum.
    QCOMPARE(rh[0].timestamp, history.last().timestamp);
    QCOMPARE(fx.core.getLastSpectrum().size(), 8);
}

void TestCorePipeline::badPeriodZeroesIndex_data()
{
    // How far the wall clock moves while the first second of silence passes.
    QTest::addColumn<qint64>("wallMoves");
    QTest::newRow("wall clock steady") << qint64(1000);
    QTest::newRow("wall clock set back an hour") << qint64(1000 - 3'600'000);
    QTest::newRow("wall clock set forward 15 min") << qint64(1000 + 900'000);
}

void TestCorePipeline::badPeriodZeroesIndex()
{
    QFETCH(qint64, wallMoves);
    // The bad period is measured on the monotonic clock.
    FakeClock clock;
    CoreFixture fx;
    qint64 now = 1700000000000LL;
    CoreTestAccess::setClockValue(fx.core, &now);
    fx.core.setFilters(0, 0, 0, 0);
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    // A 0.4 s window with a 0.2 s step.
    fx.core.startSpectrumCalculation(0.4f, 0.2f, 10.0f);
    QVERIFY(fx.core.startMetaIndexMetering(DudedeCore::Meditation, QStringLiteral("O1,O2"), 0, 100, 0, 100, 0,
                                           100, 1000, 1000, 10, 16, true));
    // Index 2 with a channel list is refused.
    QVERIFY(!fx.core.startMetaIndexMetering(2, QList<int>{0}, 0, 100, 0, 100, 0, 100, 1000, 1000, 10, 16, true));
    auto feed = [&] {
        QList<QList<float>> block;
        for (int c = 0; c < 8; ++c)
            block.append(QList<float>(25, 0.0f));
        return fx.core.addDataChannelWise(block);
    };
    // Silence: quality 0, no partial values; the index stays unset until the
    // bad period is longer than one second, then reads 0.
    while (!feed().hasSpectrum)
        ;
    QCOMPARE(fx.core.getLastMetaIndexResult(DudedeCore::Meditation).average, -1.0f);
    // No value yet, but the result is stamped with the current wall time.
    QCOMPARE(fx.core.getLastMetaIndexResult(DudedeCore::Meditation).timestamp, now);
    now += wallMoves;
    // Exactly 1000 ms of bad period is not enough; the wall clock may jump meanwhile without
    // changing that.
    clock.advance(1000);
    while (!feed().hasSpectrum)
        ;
    QCOMPARE(fx.core.getLastMetaIndexResult(DudedeCore::Meditation).average, -1.0f);
    QCOMPARE(fx.core.getLastMetaIndexResult(DudedeCore::Meditation).timestamp, now);
    now += 1;
    // One more millisecond makes the bad period longer than a second, and the index reads 0.
    clock.advance(1);
    while (!feed().hasSpectrum)
        ;
    QCOMPARE(fx.core.getLastMetaIndexResult(DudedeCore::Meditation).average, 0.0f);
    // The concentration index has no channels and is left alone.
    QCOMPARE(fx.core.getLastMetaIndexResult(DudedeCore::Concentration).timestamp, 0);
    // An unknown index reads -1 and grabs nothing.
    QCOMPARE(fx.core.getLastMetaIndexResult(7).average, -1.0f);
    QVERIFY(fx.core.grabMetaIndexData(7).isEmpty());
}

void TestCorePipeline::rhythmAndIndexHistoriesBounded()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    fx.core.setStorageTimeSeconds(1);
    QVERIFY(fx.startHeadset("KV1 (AB12)", 1));
    // KV1 runs at 1000 Hz, so 10 samples make one 0.01 s step and, after the window fills, each
    // block yields a spectrum.
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 1000.0f);
    fx.core.startSpectrumCalculation(0.1f, 0.01f, 10.0f);
    fx.core.startMetaIndexMetering(DudedeCore::Meditation, QList<int>{0}, 0, 100, 0, 100, 0, 100, 1000, 1000, 10,
                                   16, true);
    fx.core.enableDataGrabMode(true);
    int spectra = 0;
    qint64 pos = 0;
    // 10050 spectra push past both history caps.
    while (spectra < 10050) {
        if (fx.core.addDataChannelWise({sine(10, 10.0, 1000.0, pos)}).hasSpectrum)
            ++spectra;
        pos += 10;
    }
    QCOMPARE(CoreTestAccess::rhythmHistorySize(fx.core), DudedeCore::MaxRhythmHistory);
    QCOMPARE(CoreTestAccess::metaHistorySize(fx.core, 0), 1000);
    QCOMPARE(fx.core.grabLastStandartRhythms().size(), DudedeCore::MaxRhythmHistory);
    // The first grab returns the capped history and the second finds it empty.
    QCOMPARE(fx.core.grabMetaIndexData(0).size(), 1000);
    QVERIFY(fx.core.grabMetaIndexData(0).isEmpty());
}

void TestCorePipeline::readersBeforeDevice()
{
    DudedeCore core;
    QVERIFY(core.getRawData().isEmpty());
    QVERIFY(core.grabFilteredData().isEmpty());
    QVERIFY(core.getSpectrumData().isEmpty());
    // Before a device the frequency list holds the single value 1.
    QCOMPARE(core.getCurrentSpectrumFrequencies(), QList<float>{1.0f});
    QVERIFY(core.startSpectrumCalculation(4, 0.2f, 10));
    // The call is accepted but no window is set without a device.
    QCOMPARE(core.getSpectrumWindowSeconds(), 0.0f);
    QCOMPARE(core.getCurrentMetaIndexLevel(5), 0.0f);
    DudedeCore second;
    // Building a second core leaves the static device list at six entries.
    QCOMPARE(DudedeCore::ALLOWED_DEVICES.size(), 6);
    core.setStorageTimeSeconds(7);
    QCOMPARE(core.getStorageTimeSeconds(), 7);
}

void TestCorePipeline::channelIndexesFromNames()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    // Names match without regard to case; empty and unknown names are skipped and repeats are
    // kept.
    QCOMPARE(fx.core.channelIndexesFromNameString("O1,,o1,Zz"), (QList<int>{0, 0}));
    // The space before P3 keeps it from matching KV8's channel P3, so only O2 at index 7 is
    // returned.
    QCOMPARE(fx.core.channelIndexesFromNameString("O2, P3"), (QList<int>{7}));
}

void TestCorePipeline::meditationRange()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    fx.core.setMeditationRange(0.2f, 0.1f);
    // Both bounds are raised to at least 0.5.
    QCOMPARE(CoreTestAccess::meditationRange(fx.core), qMakePair(0.5, 0.5));
    fx.core.setMeditationRange(9, 3);
    // The second bound is raised to the first, so it never falls below it.
    QCOMPARE(CoreTestAccess::meditationRange(fx.core), qMakePair(9.0, 9.0));
    // Both clamps hold; a spectrum with the range set still runs.
    fx.core.startSpectrumCalculation(4, 0.2f, 10);
    QCOMPARE(fx.core.getSpectrumWindowSeconds(), 4.0f);
}

void TestCorePipeline::customAlgorithmsInOrder()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    fx.core.startSpectrumCalculation(1.0f, 0.5f, 10.0f);
    // Formulas come first in the list but read the band index of the same
    // window, and the second formula reads the first one's fresh value.
    CustomMathAlgorithm twice("twice", "#0F0", "alpha8*2");
    CustomMathAlgorithm plusOne("plusOne", "#00F", "twice+1");
    CustomRhythmAlgorithm band("alpha8", "#F00", 8.0, 14.0, QString(), CustomRhythmAlgorithm::Calculate_Average);
    twice.setDudedeCore(&fx.core);
    plusOne.setDudedeCore(&fx.core);
    fx.core.addCustomBCIAlgorithm(&twice);
    fx.core.addCustomBCIAlgorithm(&band);
    fx.core.addCustomBCIAlgorithm(&plusOne);
    // A null algorithm is ignored, so three remain.
    fx.core.addCustomBCIAlgorithm(nullptr);
    QCOMPARE(fx.core.getCustomAlgoritms().size(), 3);
    qint64 pos = 0;
    int windows = 0;
    while (windows < 3) {
        if (fx.core.addDataChannelWise({sine(50, 10.0, 500.0, pos), sine(50, 11.0, 500.0, pos)}).hasSpectrum) {
            ++windows;
            const QMap<QString, double> v = fx.core.getCustomValues();
            QVERIFY(v.value("alpha8") > 50.0);
            QCOMPARE(v.value("twice"), 2.0 * v.value("alpha8"));
            QCOMPARE(v.value("plusOne"), v.value("twice") + 1.0);
        }
        pos += 50;
    }
    // Removal matches the name with case.
    QVERIFY(!fx.core.removeCustomBCIAlgorithm("TWICE"));
    QVERIFY(fx.core.removeCustomBCIAlgorithm("twice"));
    // Removing an algorithm leaves its last value; only clearCustomBCIAlgorithms empties the
    // values.
    QCOMPARE(fx.core.getCustomValues().size(), 3);
    fx.core.clearCustomBCIAlgorithms();
    QVERIFY(fx.core.getCustomValues().isEmpty());
    QVERIFY(fx.core.getCustomAlgoritms().isEmpty());
}

void TestCorePipeline::addedAlgorithmKnowsTheChannelNames()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    fx.core.startSpectrumCalculation(1.0f, 0.5f, 10.0f);
    // Chooses its channel by name; nobody but the core tells it the names.
    const QString second = fx.core.getCurrentMontageChannelNames().value(1);
    // It picks the second channel by name, where the 10 Hz sine is fed.
    CustomRhythmAlgorithm alpha("alpha", "#F00", 8.0, 14.0, second, CustomRhythmAlgorithm::Calculate_Average);
    fx.core.addCustomBCIAlgorithm(&alpha);
    // addCustomBCIAlgorithm hands the algorithm the current montage names.
    QCOMPARE(alpha.channelNames(), fx.core.getCurrentMontageChannelNames());
    qint64 pos = 0;
    int windows = 0;
    while (windows < 2) {
        // Beta on the first channel, alpha on the second.
        if (fx.core.addDataChannelWise({sine(50, 22.0, 500.0, pos), sine(50, 10.0, 500.0, pos)}).hasSpectrum) {
            ++windows;
            QVERIFY(fx.core.getCustomValues().value("alpha") > 50.0);
        }
        pos += 50;
    }
    fx.core.clearCustomBCIAlgorithms();
}

QTEST_GUILESS_MAIN(TestCorePipeline)
#include "tst_corepipeline.moc"
