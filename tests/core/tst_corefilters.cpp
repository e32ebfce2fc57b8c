/*
 * Checks how the core turns filter settings into one filter chain per montage channel, and how
 * fixed montages, renaming and per-channel setters behave. Each test starts a scripted headset
 * through CoreFixture, changes settings, then reads the chains through CoreTestAccess as short
 * strings: one letter per filter in chain order ("B" Butterworth, "F" FIR, "N" notch), joined by
 * commas. init resets the static Use_FIR flag before every test, because firOnlyAfterRebuild sets
 * it to true. Some tests also check the console log, the filter annotation text and the
 * dataRecreated, montageChanged and channelVisualScaleChanged signals.
 */
#include "coretesthelpers.h"

#include "butterworthfilter.h"
#include "firfilter.h"
#include "globalconsole.h"
#include "notchfilter.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Tries each filter class in turn; any other filter gives "?", which then fails the comparison of
// the chain.
QString kind(AbstractFilter* f)
{
    if (qobject_cast<ButterworthFilter*>(f))
        return QStringLiteral("B");
    if (qobject_cast<FIRfilter*>(f))
        return QStringLiteral("F");
    if (qobject_cast<NotchFilter*>(f))
        return QStringLiteral("N");
    return QStringLiteral("?");
}

// Example: Butterworth, Butterworth, notch gives "B,B,N"; an empty chain gives "".
QString describe(const QList<AbstractFilter*>& chain)
{
    QStringList parts;
    for (AbstractFilter* f : chain)
        parts.append(kind(f));
    return parts.join(u',');
}

} // namespace

class TestCoreFilters : public QObject
{
    Q_OBJECT
private slots:
    // Use_FIR is static, so a true left by one test would otherwise change the chains of the next.
    void init() { DudedeCore::Use_FIR = false; }
    void chainPerSetting_data();
    void chainPerSetting();
    void unusableChannelFiltersReported();
    void ordersClamped();
    void negativeFrequencyStoresZero();
    void firOnlyAfterRebuild();
    void annotationText_data();
    void annotationText();
    void corlunetKeepsFixedMontage();
    void emgVarnFixedMontage();
    void montageRename();
    void channelSetters();
    void rebuildEmptiesGrabBuffers();
};

void TestCoreFilters::chainPerSetting_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<float>("hp");
    QTest::addColumn<float>("lp");
    QTest::addColumn<float>("bs");
    QTest::addColumn<float>("bs2");
    QTest::addColumn<QString>("chain");
    // 8 channels run at 125 Hz, 2 channels at 500 Hz, 1 channel at 1000 Hz.
    QTest::newRow("defaults at 125 Hz: notch 50 kept") << 8 << 2.0f << 40.0f << 50.0f << 0.0f << "B,B,N";
    // 500 Hz puts half the rate at 250 Hz, so all four filters fit: two Butterworth, then two
    // notches.
    QTest::newRow("all four at 500 Hz") << 2 << 1.0f << 70.0f << 50.0f << 60.0f << "B,B,N,N";
    // A frequency of 0 means off, so no filter at all is built.
    QTest::newRow("all off") << 8 << 0.0f << 0.0f << 0.0f << 0.0f << "";
    // 62.5 Hz is exactly half of 125 Hz and is dropped, since a filter needs 0 < f < 62.5 Hz.
    QTest::newRow("low-pass at half the rate left out") << 8 << 2.0f << 62.5f << 50.0f << 0.0f << "B,N";
    QTest::newRow("low-pass above half the rate left out") << 8 << 2.0f << 100.0f << 0.0f << 0.0f << "B";
    // The 70 Hz notch is dropped, while the second notch at 30 Hz is kept.
    QTest::newRow("notch above half the rate left out") << 8 << 0.0f << 0.0f << 70.0f << 30.0f << "N";
    // One channel runs at 1000 Hz.
    QTest::newRow("high-pass only") << 1 << 0.5f << 0.0f << 0.0f << 0.0f << "B";
}

void TestCoreFilters::chainPerSetting()
{
    QFETCH(int, channels);
    QFETCH(float, hp);
    QFETCH(float, lp);
    QFETCH(float, bs);
    QFETCH(float, bs2);
    QFETCH(QString, chain);
    CoreFixture fx;
    // setFilters takes low-pass, high-pass, notch, second notch, not the column order above.
    fx.core.setFilters(lp, hp, bs, bs2);
    // The device name carries the channel count, e.g. "KV-8 (AA11)", and the count picks the rate.
    QVERIFY(fx.startHeadset(QStringLiteral("KV-%1 (AA11)").arg(channels), channels));
    const auto chains = CoreTestAccess::chains(fx.core);
    // One chain per montage channel.
    QCOMPARE(chains.size(), fx.core.getCurrentMontage().size());
    QVERIFY(!chains.isEmpty());
    for (const auto& c : chains)
        QCOMPARE(describe(c), chain);
}

void TestCoreFilters::unusableChannelFiltersReported()
{
    // The core builds its chains by the one set of rules the montage editor uses too.
    CoreFixture fx;
    fx.core.setFilters(40, 2, 50, 0);
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    // The console is emptied so that the checks below see only the messages from these filter
    // changes.
    GlobalConsole::Instance()->freeData();
    // A NaN low-pass on channel 0 drops its low-pass; a 70 Hz high-pass on channel 1 is above 62.5
    // Hz and is dropped too. Both channels end as "B,N", while channel 2 keeps the full chain.
    fx.core.setFilter(DudedeCore::LPF, 0, std::numeric_limits<float>::quiet_NaN(), false);
    fx.core.setFilter(DudedeCore::HPF, 1, 70.0f, true);
    const auto chains = CoreTestAccess::chains(fx.core);
    QCOMPARE(describe(chains.at(0)), QStringLiteral("B,N"));
    QCOMPARE(describe(chains.at(1)), QStringLiteral("B,N"));
    QCOMPARE(describe(chains.at(2)), QStringLiteral("B,B,N"));
    const QString log = GlobalConsole::currentText();
    // The log names channels by their montage names: channel 0 is O1, channel 1 is P3.
    QVERIFY2(log.contains("C1 Filter left out on channel O1: low-pass at nan Hz"), qPrintable(log));
    QVERIFY2(log.contains("C1 Filter left out on channel P3: high-pass at 70 Hz needs 0 < f < 62.5 Hz"),
             qPrintable(log));
}

void TestCoreFilters::ordersClamped()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    QSignalSpy rebuilt(&fx.core, &DudedeCore::dataRecreated);
    // Order 0 is raised to 1 and order 12 lowered to 8; each call with true emits dataRecreated
    // once, hence the count of 2.
    fx.core.setLPFOrder(0, true);
    fx.core.setHPFOrder(12, true);
    QCOMPARE(fx.core.getLPFOrder(), 1);
    QCOMPARE(fx.core.getHPFOrder(), 8);
    QCOMPARE(rebuilt.count(), 2);
    QCOMPARE(fx.core.montageChannel(0).lpOrder, 1);
    QCOMPARE(fx.core.montageChannel(0).hpOrder, 8);
    // With false nothing is rebuilt and the montage channel keeps order 1.
    fx.core.setLPFOrder(3, false);
    QCOMPARE(rebuilt.count(), 2);
    QCOMPARE(fx.core.montageChannel(0).lpOrder, 1);
}

void TestCoreFilters::negativeFrequencyStoresZero()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    // A negative low-pass is stored as 0, i.e. off: the chain loses one Butterworth and the text
    // shows LP:0.0.
    fx.core.setFilters(-5, 2, 50, 0);
    QCOMPARE(fx.core.getLPF(), 0.0f);
    QCOMPARE(describe(CoreTestAccess::chains(fx.core).first()), QStringLiteral("B,N"));
    QVERIFY(fx.core.filterAnnotationText().startsWith(QStringLiteral("LP:0.0;")));
}

void TestCoreFilters::firOnlyAfterRebuild()
{
    CoreFixture fx;
    fx.core.setFilters(40, 2, 0, 0);
    // Order 20 is above the upper clamp of 8, which is what the montage channel reports after the
    // rebuild.
    fx.core.setLPFOrder(20, false);
    QVERIFY(fx.startHeadset("KV8 (AB12)", 8));
    // Setting the flag alone leaves the built chains as they are; only recreateDataAndFilters
    // rebuilds them, and then both Butterworth filters become FIR.
    DudedeCore::Use_FIR = true;
    QCOMPARE(describe(CoreTestAccess::chains(fx.core).first()), QStringLiteral("B,B"));
    fx.core.recreateDataAndFilters(true);
    QCOMPARE(describe(CoreTestAccess::chains(fx.core).first()), QStringLiteral("F,F"));
    QCOMPARE(fx.core.montageChannel(0).lpOrder, 8);
}

void TestCoreFilters::annotationText_data()
{
    QTest::addColumn<int>("lpOrder");
    QTest::addColumn<int>("hpOrder");
    QTest::addColumn<float>("bs2");
    QTest::addColumn<QString>("text");
    // A fresh core has LP 40, HP 2 and BS 50. An order of 4 is not written, any other order
    // follows in parentheses, and BS2 appears only when it is not 0.
    QTest::newRow("defaults") << 4 << 4 << 0.0f << "LP:40.0;HP:2.0;BS:50.0;";
    QTest::newRow("order 2 and second notch") << 2 << 4 << 60.0f << "LP:40.0(2);HP:2.0;BS:50.0;BS2:60.0;";
    QTest::newRow("high-pass order 8") << 4 << 8 << 0.0f << "LP:40.0;HP:2.0(8);BS:50.0;";
}

void TestCoreFilters::annotationText()
{
    QFETCH(int, lpOrder);
    QFETCH(int, hpOrder);
    QFETCH(float, bs2);
    QFETCH(QString, text);
    // The annotation text needs no device, so a bare core is enough.
    DudedeCore core;
    core.setLPFOrder(lpOrder, false);
    core.setHPFOrder(hpOrder, false);
    core.setBSF2(bs2, false);
    QCOMPARE(core.filterAnnotationText(), text);
}

void TestCoreFilters::corlunetKeepsFixedMontage()
{
    CoreFixture fx;
    // Names, low-pass, high-pass and scale of this montage stay fixed; only the notch follows the
    // global setting.
    QVERIFY(fx.startHeadset("Corlunet-2 (C1)", 2));
    auto check = [&](double notch) {
        const QList<MontageChannel> m = fx.core.getCurrentMontage();
        QCOMPARE(m.size(), 2);
        QCOMPARE(m[0].name, QStringLiteral("ECG"));
        QCOMPARE(m[0].lp, 70.0);
        QCOMPARE(m[0].hp, 0.3);
        QCOMPARE(m[0].bs, notch);
        QCOMPARE(m[1].name, QStringLiteral("Omega"));
        QCOMPARE(m[1].lp, 1.0);
        QCOMPARE(m[1].hp, 0.0);
        QCOMPARE(m[1].visualScale, 0.05);
        QCOMPARE(m[1].bs, notch);
    };
    check(50.0);
    // Low-pass 30 and high-pass 5 leave the fixed channels as they were, while the notch moves
    // from 50 to 60.
    fx.core.setFilters(30, 5, 60, 0);
    check(60.0);
    // The rename is accepted, yet check shows the fixed names kept.
    QVERIFY(fx.core.setMontageChannelNames({"A", "B"}));
    check(60.0);
    fx.core.setChannelScale(1, 3.0, true);
    QCOMPARE(fx.core.getChannelScale(1), 3.0);
    // The annotation text shows the global settings, not the fixed per-channel ones.
    QCOMPARE(fx.core.filterAnnotationText(), QStringLiteral("LP:30.0;HP:5.0;BS:60.0;"));
}

void TestCoreFilters::emgVarnFixedMontage()
{
    // "emg" must be in ALLOWED_DEVICES for this device to start; it is removed right after so the
    // static list is left as it was.
    DudedeCore::ALLOWED_DEVICES.append("emg");
    CoreFixture fx;
    QVERIFY(fx.startHeadset("EMG-VARN 1", 1));
    DudedeCore::ALLOWED_DEVICES.removeLast();
    const QList<MontageChannel> m = fx.core.getCurrentMontage();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].name, QStringLiteral("EMG"));
    QCOMPARE(m[0].hp, 1.0);
    QCOMPARE(m[0].lp, 0.0);
    QCOMPARE(m[0].bs, 0.0);
    // Only the 1 Hz high-pass is set, so the chain is one Butterworth.
    QCOMPARE(describe(CoreTestAccess::chains(fx.core).first()), QStringLiteral("B"));
}

void TestCoreFilters::montageRename()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    QSignalSpy rebuilt(&fx.core, &DudedeCore::dataRecreated);
    QSignalSpy changed(&fx.core, &DudedeCore::montageChanged);
    // Three names for a two-channel montage are refused with no rebuild and no signal.
    QVERIFY(!fx.core.setMontageChannelNames({"a", "b", "c"}));
    QCOMPARE(rebuilt.count(), 0);
    QCOMPARE(changed.count(), 0);
    fx.core.setFilter(DudedeCore::LPF, 1, 12.0f, true);
    QCOMPARE(fx.core.getFilter(DudedeCore::LPF, 1), 12.0f);
    // Channel 2 does not exist and reads 0.
    QCOMPARE(fx.core.getFilter(DudedeCore::LPF, 2), 0.0f);
    rebuilt.clear();
    QList<int> order;
    connect(&fx.core, &DudedeCore::dataRecreated, [&] { order << 1; });
    connect(&fx.core, &DudedeCore::montageChanged, [&] { order << 2; });
    // A rename rebuilds the montage: channel 1 loses its 12 Hz low-pass and goes back to the
    // global 40 Hz, and dataRecreated comes before montageChanged.
    QVERIFY(fx.core.setMontageChannelNames({"Left", "Right"}));
    QCOMPARE(fx.core.getCurrentMontageChannelNames(), (QStringList{"Left", "Right"}));
    QCOMPARE(fx.core.getFilter(DudedeCore::LPF, 1), 40.0f);
    QCOMPARE(order, (QList<int>{1, 2}));
    // Names are looked up without regard to case.
    QCOMPARE(fx.core.getMontageChannelIndex("rIGHT"), 1);
}

void TestCoreFilters::channelSetters()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV2 (AB12)", 2));
    QSignalSpy rebuilt(&fx.core, &DudedeCore::dataRecreated);
    QSignalSpy scale(&fx.core, &DudedeCore::channelVisualScaleChanged);
    // With false only the visual scale changes: no rebuild, one channelVisualScaleChanged carrying
    // the index and the value.
    fx.core.setChannelVisualScale(1, 2.5, false);
    QCOMPARE(fx.core.getChannelVisualScale(1), 2.5);
    QCOMPARE(rebuilt.count(), 0);
    QCOMPARE(scale.count(), 1);
    QCOMPARE(scale.first().at(0).toInt(), 1);
    QCOMPARE(scale.first().at(1).toDouble(), 2.5);
    // Indexes outside the montage are ignored and emit nothing.
    fx.core.setChannelVisualScale(5, 2.5, true);
    fx.core.setChannelVisualScale(-1, 2.5, true);
    QCOMPARE(scale.count(), 1);
    QCOMPARE(rebuilt.count(), 0);
    // A missing channel reads offset 1.0, and montageChannel of a missing index gives g1 of -1.
    QCOMPARE(fx.core.getChannelOffset(2), 1.0);
    QCOMPARE(fx.core.getChannelOffset(-1), 1.0);
    QCOMPARE(fx.core.montageChannel(0).name, QStringLiteral("O1"));
    QCOMPARE(fx.core.montageChannel(7).g1, -1);
}

void TestCoreFilters::rebuildEmptiesGrabBuffers()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    ScriptedDevice* dev = fx.startHeadset("KV2 (AB12)", 2);
    QVERIFY(dev);
    fx.core.enableDataGrabMode(true);
    fx.core.addDataChannelWise({ramp(10), ramp(10)});
    // setBSF with true rebuilds, and the rebuild empties the grab buffers of the ten samples added
    // above.
    fx.core.setBSF(50, true);
    const auto grabbed = fx.core.grabFilteredData();
    QCOMPARE(grabbed.size(), 2);
    QVERIFY(grabbed[0].isEmpty());
}

QTEST_GUILESS_MAIN(TestCoreFilters)
#include "tst_corefilters.moc"
