/*
 * Exercises the core's device handling through scripted headsets and a scripted discovery: how a
 * headset name becomes a device description, how searches filter and deduplicate what they find,
 * how the generator virtual device is built from settings, and how stopping, replacing or losing a
 * device affects live data and an open recording. Each slot builds its own CoreFixture, and init
 * clears DudedeCore::Use_FIR before every slot. The reconnect tests share ReconnectWorld. It
 * starts a 4-channel headset, ends the first search and opens a recording named "rec" whose clock
 * reads its own counter. It then reads back the tab-separated event log that this recording
 * writes.
 */
#include "coretesthelpers.h"
#include "fakeclock.h"

#include "montagelist.h"
#include "virtualdevicessettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestCoreDevices : public QObject
{
    Q_OBJECT
private slots:
    // Use_FIR is set on the class, not on one core, so it outlives a fixture; clearing it here
    // keeps one test's setting out of the next.
    void init() { DudedeCore::Use_FIR = false; }
    void headsetDescription_data();
    void headsetDescription();
    void prefixFilter();
    void sameNameTwice();
    void noAdapterEndsSearch();
    void headsetWithoutModes();
    void resolvedChannelCount();
    void sixteenChannels();
    void generatorFromSettings();
    void generatorDisabled();
    void stopDevice();
    void disconnectPausesAndReconnects();
    void wrongDataRatePausesToo();
    void userPauseIsNotResumed();
    void searchErrorIsRetried();
    void clientSearchClosesRecording();
    void clientDeviceChangeClosesRecording();
    void automaticMontageList();
    void reconnectsDoNotAccumulateObjects();
    void startingTheRunningDeviceChangesNothing();
    void queuedBlocksOfAReplacedDevice();
    void userDuringAReconnectPause_data();
    void userDuringAReconnectPause();
};

void TestCoreDevices::headsetDescription_data()
{
    // Each row gives a headset name and channel count, then the serial, preferred channel count
    // and rate the core should derive; a rate of 0 means the core should offer no channel mode at
    // all.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("preferred");
    QTest::addColumn<float>("rate");
    QTest::newRow("KV8 with serial") << "KV8 (AB12)" << 8 << "AB12" << 8 << 125.0f;
    // When the name starts with a parenthesis, or the parentheses hold a single character, the
    // whole name serves as the serial.
    QTest::newRow("paren first keeps name") << "(AB12)" << 8 << "(AB12)" << 8 << 125.0f;
    QTest::newRow("one char in parens") << "KV8 (A)" << 8 << "KV8 (A)" << 8 << 125.0f;
    QTest::newRow("corlunet-2") << "Corlunet-2 (X9)" << 2 << "X9" << 2 << 500.0f;
    // The Co prefix lowers the preferred count to one, while the mode still covers both channels
    // at 500 Hz.
    QTest::newRow("co prefix prefers one") << "CoBand (ZZ)" << 2 << "ZZ" << 1 << 500.0f;
    QTest::newRow("one channel") << "kv1" << 1 << "kv1" << 1 << 1000.0f;
    QTest::newRow("21 channels") << "Quendal 21" << 21 << "Quendal 21" << 21 << 250.0f;
    // Three channels match no rate, so the description carries an empty channelModes map.
    QTest::newRow("3 channels: no mode") << "KV3" << 3 << "KV3" << 3 << 0.0f;
}

void TestCoreDevices::headsetDescription()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(QString, serial);
    QFETCH(int, preferred);
    QFETCH(float, rate);
    ScriptedDevice dev(name, channels, 0.0f);
    const DeviceInfo d = DudedeCore::headsetInfo(&dev);
    QCOMPARE(d.name, name);
    QCOMPARE(d.serialNumber, serial);
    QCOMPARE(d.model, QStringLiteral("Kelvora"));
    QCOMPARE(d.maxChannels, channels);
    QCOMPARE(d.channelCount, channels);
    QCOMPARE(d.preferredChannelCount, preferred);
    // Until the device reports a level, the description carries -1, the same value the generator
    // reports in generatorFromSettings.
    QCOMPARE(d.battery, -1);
    // The branch is needed because rate 0 stands for "no mode"; otherwise the map holds one entry,
    // e.g. {8: 125} for the KV8 row.
    if (rate > 0.0f)
        QCOMPARE(d.channelModes, (QMap<int, float>{{channels, rate}}));
    else
        QVERIFY(d.channelModes.isEmpty());
}

void TestCoreDevices::prefixFilter()
{
    CoreFixture fx;
    QSignalSpy found(&fx.core, &DudedeCore::deviceFound);
    fx.core.startDeviceSearch();
    QCoreApplication::processEvents();
    QCOMPARE(fx.discovery.starts, 1);
    QVERIFY(fx.core.isSearchingDevices());
    // Of these four names the core keeps two, the KV8 headset and OSTRAVIX-4; Headphones and the
    // empty name never count as devices.
    fx.discovery.find("KV8 (AB12)");
    fx.discovery.find("Headphones");
    fx.discovery.find("");
    fx.discovery.find("OSTRAVIX-4");
    QCoreApplication::processEvents();
    QCOMPARE(found.count(), 2);
    QCOMPARE(fx.core.getDeviceCount(), 2);
    // Finishing the discovery ends the core's search state once the event loop has run.
    fx.discovery.finish();
    QCoreApplication::processEvents();
    QVERIFY(!fx.core.isSearchingDevices());
}

void TestCoreDevices::sameNameTwice()
{
    CoreFixture fx;
    fx.core.startDeviceSearch();
    fx.discovery.find("KV8 (AB12)");
    fx.discovery.find("KV8 (AB12)");
    QCoreApplication::processEvents();
    // Both finds are counted, but the list keeps one object per name, and the later object
    // replaces the earlier one.
    QCOMPARE(fx.core.getDeviceCount(), 2);
    QCOMPARE(fx.core.getDeviceList().size(), 1);
    QCOMPARE(fx.core.getDeviceList().first(), fx.made.last().data());
    // The replaced object is freed by deleteLater, so deferred deletes are flushed before its
    // guarded pointer in made is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(fx.made.first().isNull());
}

void TestCoreDevices::noAdapterEndsSearch()
{
    CoreFixture fx;
    fx.discovery.adapter = DeviceDiscovery::NoAdapter;
    QSignalSpy finished(&fx.core, &DudedeCore::deviceSearchFinished);
    // With no adapter the call still returns true, but the search finishes at once: the finished
    // signal has already fired before any event runs, and discovery is never started.
    QVERIFY(fx.core.startDeviceSearch());
    QCOMPARE(finished.count(), 1);
    QVERIFY(!fx.core.isSearchingDevices());
    QCoreApplication::processEvents();
    QCOMPARE(fx.discovery.starts, 0);
}

void TestCoreDevices::headsetWithoutModes()
{
    CoreFixture fx;
    // KV3 has no channel mode (see headsetDescription), so its start fails.
    QVERIFY(!fx.startHeadset("KV3", 3));
    // A failed start does not block the name: a second attempt is tried again
    // (a refused "already connecting" attempt would not announce itself).
    QSignalSpy starting(&fx.core, &DudedeCore::deviceStarting);
    const DeviceInfo d = fx.core.getFoundDevices().last();
    QVERIFY(!fx.core.startDevice(d, {}, -1));
    QCOMPARE(starting.count(), 1);
}

void TestCoreDevices::resolvedChannelCount()
{
    CoreFixture fx;
    ScriptedDevice* dev = fx.startHeadset("KV8 (AB12)", 8, {}, 5);
    QVERIFY(dev);
    // The core resolves all 8 channels, which selects the KV8 mode of 125 Hz and the standard
    // 8-name montage.
    QCOMPARE(CoreTestAccess::channelCount(fx.core), 8);
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 125.0f);
    QCOMPARE(fx.core.getCurrentMontageChannelNames(),
             (QStringList{"O1", "P3", "C3", "F3", "F4", "C4", "P4", "O2"}));
    QCOMPARE(dev->opens, 1);
    QCOMPARE(dev->startedRate, 125);
    // Filters are switched off before pushing, so the raw values checked below are exactly the
    // pushed counts.
    fx.core.setFilters(0, 0, 0, 0);
    dev->pushCounting(4);
    QCoreApplication::processEvents();
    QVERIFY(fx.core.isDeviceStarted());
    const auto raw = fx.core.getRawData();
    QCOMPARE(raw.size(), 8);
    // The eighth channel holds four consecutive counts from 700000, so all four pushed samples
    // arrived on that channel in order.
    QCOMPARE(raw[7], (QList<float>{700000, 700001, 700002, 700003}));
    QCOMPARE(fx.core.getSignalQuality().size(), 8);
}

void TestCoreDevices::sixteenChannels()
{
    CoreFixture fx;
    QVERIFY(fx.startHeadset("KV16", 16, {}, 16));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 250.0f);
    // At 16 channels the rate is 250 Hz and no montage is set up.
    QVERIFY(fx.core.getCurrentMontage().isEmpty());
}

void TestCoreDevices::generatorFromSettings()
{
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    // Spaces are trimmed and empty entries dropped: " O1 , ,O2 , T3 " yields O1, O2, T3.
    settings.setGeneratorChannelNames(" O1 , ,O2 , T3 ");
    CoreFixture fx;
    fx.core.setVirtualDeviceSettings(&settings);
    QSignalSpy found(&fx.core, &DudedeCore::deviceFound);
    fx.core.startDeviceSearch();
    // The generator is reported inside startDeviceSearch itself, before any event is processed.
    QCOMPARE(found.count(), 1);
    const DeviceInfo d = fx.core.getFoundDevices().first();
    QCOMPARE(d.name, QStringLiteral("GeneratorDevice"));
    QCOMPARE(d.model, QStringLiteral("Virtual"));
    QCOMPARE(d.channels, (QList<QString>{"O1", "O2", "T3"}));
    // maxChannels is 10 however many names the settings list.
    QCOMPARE(d.maxChannels, 10);
    QSignalSpy started(&fx.core, &DudedeCore::deviceStarted);
    QSignalSpy startedInfo(&fx.core, &DudedeCore::deviceStartedInfo);
    QSignalSpy battery(&fx.core, &DudedeCore::deviceBatteryLevelUpdated);
    QSignalSpy finished(&fx.core, &DudedeCore::deviceSearchFinished);
    // One start emits started, started-info and a battery level of -1 once each, and ends the
    // search.
    QVERIFY(fx.core.startDevice(d, {}, -1));
    QCOMPARE(started.count(), 1);
    QCOMPARE(startedInfo.count(), 1);
    QCOMPARE(battery.first().first().toInt(), -1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(fx.core.getCurrentMontageChannelNames(), (QStringList{"O1", "O2", "T3"}));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), float(settings.getGeneratorSamplingRate()));
    QTRY_VERIFY(fx.core.isDeviceStarted());
    QTRY_VERIFY(fx.core.getRawData()[0].size() > 0);
    // Once per start, also after the generator's own connected() went through the queue.
    QCOMPARE(started.count(), 1);
    QCOMPARE(startedInfo.count(), 1);
    fx.core.stopDevice();
}

void TestCoreDevices::generatorDisabled()
{
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(false);
    CoreFixture fx;
    fx.core.setVirtualDeviceSettings(&settings);
    fx.core.startDeviceSearch();
    // No generator is offered when it is disabled, nor when it is enabled with an empty channel
    // list.
    QCOMPARE(fx.core.getDeviceCount(), 0);
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("");
    fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), 0);
}

void TestCoreDevices::stopDevice()
{
    CoreFixture fx;
    ScriptedDevice* dev = fx.startHeadset("KV8 (AB12)", 8);
    QVERIFY(dev);
    QSignalSpy stopped(&fx.core, &DudedeCore::deviceStopped);
    fx.core.stopDevice();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(dev->stops, 1);
    QCOMPARE(dev->closes, 1);
    QVERIFY(!fx.core.currentDevice());
    QVERIFY(fx.core.getCurrentMontage().isEmpty());
    // A second stop with no device emits nothing more.
    fx.core.stopDevice();
    QCOMPARE(stopped.count(), 1);
    // Blocks of a stopped device no longer reach the core.
    dev->pushCounting(5);
    QCoreApplication::processEvents();
    QVERIFY(fx.core.getRawDeviceData().value(0).isEmpty());
}

namespace {

// Shared setup for the reconnect tests: a recording on a running 4-channel headset, plus readers
// for the columns of that recording's event log.
struct ReconnectWorld
{
    QTemporaryDir dir;
    CoreFixture fx;
    ScriptedDevice* dev = nullptr;
    // The core's clock reads this field through setClockValue, so a test advances it by hand to
    // fix the times the log records for a gap.
    qint64 now = 1700000000000LL;

    bool start()
    {
        CoreTestAccess::setClockValue(fx.core, &now);
        fx.core.setDataFolder(dir.path() + "/");
        // A 5 ms retry lets reconnect searches repeat quickly enough for QTRY waits.
        fx.core.setReconnectRetryMs(5);
        fx.core.setFilters(0, 0, 0, 0);
        dev = fx.startHeadset("KV4 (AB12)", 4, {}, 4);
        if (!dev)
            return false;
        // The initial search is ended here, so that later search starts can be counted from a
        // known point.
        fx.discovery.finish();
        QCoreApplication::processEvents();
        return fx.core.startRecord("rec", false);
    }
    QStringList logTypes() { return logField(1); }
    // "type=value" of every item after the header items.
    QStringList logItems()
    {
        const QStringList types = logField(1);
        const QStringList values = logField(2);
        QStringList out;
        // The first ten entries are header items written when the log opens, so only items from
        // the recording on are returned.
        for (qsizetype i = 10; i < types.size(); ++i)
            out.append(types[i] + u'=' + values.value(i));
        return out;
    }
    QStringList logField(int field)
    {
        QFile f(dir.path() + "/rec.log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        // Each line is trimmed of its line ending and split on tabs; a line too short for the
        // field yields an empty string through value().
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.isEmpty())
                out.append(QString::fromUtf8(l.trimmed()).split(u'\t').value(field));
        return out;
    }
};

} // namespace

void TestCoreDevices::disconnectPausesAndReconnects()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    QSignalSpy duration(&w.fx.core, &DudedeCore::recordDurationChanged);
    w.dev->pushCounting(125);
    QCoreApplication::processEvents();
    // 125 samples at the KV4 rate of 125 Hz make one second, which changes the duration exactly
    // once.
    QCOMPARE(duration.count(), 1);
    const int startsBefore = w.fx.discovery.starts;
    // next is the scripted device's running count; it is copied to the new object below, so
    // counting continues across the gap.
    const qint64 delivered = w.dev->next;
    w.dev->lose();
    QTRY_VERIFY(w.fx.core.isRecordPaused());
    QTRY_COMPARE(w.fx.core.pendingReconnect(), QStringLiteral("KV4 (AB12)"));
    QTRY_VERIFY(w.fx.discovery.starts > startsBefore);
    // While the headset is lost, the core holds no current device.
    QVERIFY(!w.fx.core.currentDevice());
    // Searches go on until the name is found again.
    w.fx.discovery.finish();
    QTRY_VERIFY(w.fx.discovery.starts > startsBefore + 1);
    w.fx.discovery.find("KV4 (AB12)");
    QTRY_VERIFY(w.fx.core.currentDevice());
    ScriptedDevice* again = w.fx.lastMade();
    QVERIFY(w.fx.made.size() >= 2);
    QVERIFY(w.fx.core.pendingReconnect().isEmpty());
    // The device is back but the recording is still paused; the pause ends only with the first
    // block from the new object.
    QVERIFY(w.fx.core.isRecordPaused());
    again->next = delivered;
    again->pushCounting(125);
    QTRY_VERIFY(!w.fx.core.isRecordPaused());
    // The first block after the gap is in the file: two whole seconds.
    QTRY_COMPARE(w.fx.core.currentRecordDuration(), 2.0f);
    const QStringList t = w.logTypes();
    QVERIFY(t.contains("RECORD_PAUSE"));
    QVERIFY(t.contains("Device reconnect"));
    // The log ends with an annotation, written after the reconnect items.
    QCOMPARE(t.last(), QStringLiteral("Annotation"));
}

void TestCoreDevices::wrongDataRatePausesToo()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    // A wrong-rate report is handled like a loss: the recording pauses and the name waits for a
    // reconnect.
    emit w.dev->wrongDataRate();
    // The device still sends until the search stops it; that does not end the gap.
    w.dev->pushCounting(10);
    QTRY_COMPARE(w.fx.core.pendingReconnect(), QStringLiteral("KV4 (AB12)"));
    QVERIFY(w.fx.core.isRecordPaused());
    w.fx.discovery.find("KV4 (AB12)");
    QTRY_VERIFY(w.fx.core.currentDevice());
    w.fx.lastMade()->pushCounting(10);
    QTRY_VERIFY(!w.fx.core.isRecordPaused());
}

void TestCoreDevices::userPauseIsNotResumed()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    QVERIFY(w.fx.core.pauseRecord());
    w.dev->lose();
    QTRY_COMPARE(w.fx.core.pendingReconnect(), QStringLiteral("KV4 (AB12)"));
    w.fx.discovery.find("KV4 (AB12)");
    QTRY_VERIFY(w.fx.core.currentDevice());
    w.fx.lastMade()->pushCounting(10);
    processEventsFor(20);
    // A pause the user set before the loss survives the reconnect, and no reconnect item is
    // logged.
    QVERIFY(w.fx.core.isRecordPaused());
    QVERIFY(!w.logTypes().contains("Device reconnect"));
}

void TestCoreDevices::searchErrorIsRetried()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    w.dev->lose();
    QTRY_VERIFY(w.fx.core.isSearchingDevices());
    const int starts = w.fx.discovery.starts;
    // A failed search while a reconnect is pending starts another search.
    w.fx.discovery.fail("PoweredOffError");
    QTRY_VERIFY(w.fx.discovery.starts > starts);
    QTRY_VERIFY(w.fx.core.isSearchingDevices());
    // Without an adapter the search is retried on a timer, not in a loop.
    w.fx.discovery.adapter = DeviceDiscovery::NoAdapter;
    w.fx.discovery.fail("gone");
    processEventsFor(30);
    // The pending name is kept through the failures, so the reconnect can still succeed later.
    QCOMPARE(w.fx.core.pendingReconnect(), QStringLiteral("KV4 (AB12)"));
    w.fx.discovery.adapter = DeviceDiscovery::AdapterReady;
    const int later = w.fx.discovery.starts;
    QTRY_VERIFY(w.fx.discovery.starts > later);
}

void TestCoreDevices::clientSearchClosesRecording()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    QSignalSpy stopped(&w.fx.core, &DudedeCore::recordStopped);
    w.fx.core.startDeviceSearch();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!w.fx.core.isRecording());
    // Closed by the stop; nothing had been recorded yet, and the log says so.
    const QStringList types = w.logTypes();
    // From the last StopRecord on, the log holds exactly StopRecord followed by RECORD_ERROR.
    QCOMPARE(types.mid(types.lastIndexOf("StopRecord")), (QStringList{"StopRecord", "RECORD_ERROR"}));
}

void TestCoreDevices::clientDeviceChangeClosesRecording()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    QSignalSpy stopped(&w.fx.core, &DudedeCore::recordStopped);
    QSignalSpy deviceStopped(&w.fx.core, &DudedeCore::deviceStopped);
    w.fx.nextChannels = 2;
    w.fx.discovery.find("KV2 (ZZ99)");
    QCoreApplication::processEvents();
    // Starting another device stops the recording and the old device once each, after which the
    // 2-channel montage O1, O2 is active.
    QVERIFY(w.fx.core.startDevice(w.fx.core.getFoundDevices().last(), {}, -1));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(deviceStopped.count(), 1);
    QVERIFY(!w.fx.core.isRecording());
    QCOMPARE(w.fx.core.getCurrentMontageChannelNames(), (QStringList{"O1", "O2"}));
}

void TestCoreDevices::automaticMontageList()
{
    DeviceInfo info;
    info.channels = {"A", "B"};
    info.channelModes = {{4, 250.0f}, {2, 500.0f}};
    // Of the modes {4: 250, 2: 500}, the one matching the two channel names gives 500 Hz; the 30
    // passed appears as each channel's lp and the 1 as its g1.
    const QList<MontageList*> lists = DudedeCore::defaultMontages(info, 30, 1, 50);
    QCOMPARE(lists.size(), 1);
    QCOMPARE(lists.first()->frequency(), 500.0f);
    QCOMPARE(lists.first()->channels().size(), 2);
    QCOMPARE(lists.first()->channels().at(1).g1, 1);
    QCOMPARE(lists.first()->channels().at(1).lp, 30.0);
    QCOMPARE(lists.first()->title(), QStringLiteral("Automontage"));
    info.channelModes.clear();
    const QList<MontageList*> unset = DudedeCore::defaultMontages(info, 30, 1, 50);
    // With no modes the montage frequency is -1, i.e. unset.
    QCOMPARE(unset.first()->frequency(), -1.0f);
    // The caller owns the returned lists and must delete them.
    qDeleteAll(unset);
    qDeleteAll(lists);
}

void TestCoreDevices::reconnectsDoNotAccumulateObjects()
{
    ReconnectWorld w;
    QVERIFY(w.start());
    for (int i = 0; i < 5; ++i) {
        w.fx.lastMade()->lose();
        QTRY_COMPARE(w.fx.core.pendingReconnect(), QStringLiteral("KV4 (AB12)"));
        w.fx.discovery.find("KV4 (AB12)");
        QTRY_VERIFY(w.fx.core.pendingReconnect().isEmpty());
        QTRY_VERIFY(w.fx.core.currentDevice());
    }
    // After deferred deletes are flushed, only the current object among all made ones is alive,
    // and the device list has a single entry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int alive = 0;
    for (const auto& p : w.fx.made)
        alive += p.isNull() ? 0 : 1;
    QCOMPARE(alive, 1);
    QCOMPARE(w.fx.core.getDeviceList().size(), 1);
}

void TestCoreDevices::startingTheRunningDeviceChangesNothing()
{
    // What a client's repeated "startdevice" does: refused, and the recording goes on.
    ReconnectWorld w;
    QVERIFY(w.start());
    QSignalSpy stopped(&w.fx.core, &DudedeCore::recordStopped);
    QSignalSpy deviceStopped(&w.fx.core, &DudedeCore::deviceStopped);
    QVERIFY(!w.fx.core.startDevice(w.fx.core.getFoundDevices().last(), {}, -1));
    QVERIFY(w.fx.core.isRecording());
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(deviceStopped.count(), 0);
    QCOMPARE(w.fx.core.currentDevice(), w.dev);
    QCOMPARE(w.dev->stops, 0);
    w.dev->pushCounting(125);
    QCoreApplication::processEvents();
    // 125 samples give one second, so the recording kept running on the same device object.
    QCOMPARE(w.fx.core.currentRecordDuration(), 1.0f);
    QVERIFY(!w.logTypes().contains("StopRecord"));
}

void TestCoreDevices::queuedBlocksOfAReplacedDevice()
{
    CoreFixture fx;
    fx.core.setFilters(0, 0, 0, 0);
    fx.nextChannels = 4;
    fx.core.startDeviceSearch();
    fx.discovery.find("KV4 (AAAA)");
    fx.discovery.find("KV4 (BBBB)");
    QCoreApplication::processEvents();
    const QList<DeviceInfo> found = fx.core.getFoundDevices();
    QCOMPARE(found.size(), 2);
    QVERIFY(fx.core.startDevice(found[0], {}, -1));
    // made holds the two found headsets in the order they were found.
    ScriptedDevice* a = fx.made[0];
    ScriptedDevice* b = fx.made[1];
    // Blocks on their way when the device is stopped belong to no device.
    a->pushCounting(5);
    fx.core.stopDevice();
    QCoreApplication::processEvents();
    QVERIFY(!fx.core.isDeviceStarted());
    for (const QList<float>& channel : fx.core.getRawDeviceData())
        QVERIFY(channel.isEmpty());
    // Nor do they land in the data of the device started next.
    QVERIFY(fx.core.startDevice(found[0], {}, -1));
    // The block from a is pushed and b is started before that block is delivered, so the block
    // must not be taken as b's data; the core stays not-started until b sends.
    a->pushCounting(5);
    QVERIFY(fx.core.startDevice(found[1], {}, -1));
    QCoreApplication::processEvents();
    QVERIFY(!fx.core.isDeviceStarted());
    QVERIFY(fx.core.getRawDeviceData().value(0).isEmpty());
    // b counts from 1000, so its values cannot be mistaken for anything a sent.
    b->next = 1000;
    b->pushCounting(3);
    QCoreApplication::processEvents();
    QVERIFY(fx.core.isDeviceStarted());
    QCOMPARE(fx.core.getRawDeviceData().value(0), (QList<float>{1000, 1001, 1002}));
}

void TestCoreDevices::userDuringAReconnectPause_data()
{
    // What the user does while the device is lost, whether continue answers
    // true, and the items logged from the loss on.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("continued");
    QTest::addColumn<QStringList>("log");
    // These are the items logged when the reconnect itself closes the gap: 2 s pass before the
    // actions and 3 s after, giving 5.0s.
    const QStringList reconnect = {"RECORD_PAUSE=", "Device reconnect=5.0s", "RECORD_CONTINUE=",
                                   "Annotation=Device reconnect 5.0s"};
    // A lone continue during the gap is refused, and the log looks as if nothing had been done.
    QTest::newRow("continue") << QStringList{"continue"} << false << reconnect;
    QTest::newRow("pause, continue") << QStringList{"pause", "continue"} << true << reconnect;
    // The user's pause outlasts the loss; the user's continue ends the gap.
    QTest::newRow("pause") << QStringList{"pause"} << true
                           << QStringList{"RECORD_PAUSE=", "x=6.0s", "RECORD_CONTINUE=", "Annotation=x 6.0s"};
}

void TestCoreDevices::userDuringAReconnectPause()
{
    QFETCH(QStringList, actions);
    QFETCH(bool, continued);
    QFETCH(QStringList, log);
    // The gap's length is measured on the monotonic clock; the wall clock
    // moves with it here.
    FakeClock clock;
    ReconnectWorld w;
    QVERIFY(w.start());
    w.dev->pushCounting(125);
    w.dev->lose();
    QTRY_COMPARE(w.fx.core.pendingReconnect(), QStringLiteral("KV4 (AB12)"));
    QVERIFY(w.fx.core.isRecordPaused());
    QVERIFY(w.fx.core.isRecordPausedForReconnect());
    // now and the fake clock advance together: the core's wall clock reads now, while the gap
    // length comes from the fake monotonic clock.
    w.now += 2000;
    clock.advance(2000);
    bool result = false;
    for (const QString& action : actions)
        result = action == "pause" ? w.fx.core.pauseRecord() : w.fx.core.continueRecord("x");
    QCOMPARE(result, continued);
    // No sample can come before the device is back: the gap stays paused.
    QVERIFY(w.fx.core.isRecordPaused());
    w.now += 3000;
    clock.advance(3000);
    w.fx.discovery.find("KV4 (AB12)");
    QTRY_VERIFY(w.fx.core.currentDevice());
    w.fx.lastMade()->pushCounting(125);
    QCoreApplication::processEvents();
    QVERIFY(!w.fx.core.isRecordPausedForReconnect());
    // Only in the "pause" row does the user's pause still hold after the reconnect; the test
    // continues 1 s later and pushes one more second.
    if (actions.last() == "pause") {
        QVERIFY(w.fx.core.isRecordPaused());
        w.now += 1000;
        clock.advance(1000);
        QVERIFY(w.fx.core.continueRecord("x"));
        w.fx.lastMade()->pushCounting(125);
        QCoreApplication::processEvents();
    }
    QVERIFY(!w.fx.core.isRecordPaused());
    // Two seconds in every row: in the "pause" row the block sent while the user's pause held is
    // not recorded.
    QCOMPARE(w.fx.core.currentRecordDuration(), 2.0f);
    QCOMPARE(w.logItems(), log);
}

QTEST_GUILESS_MAIN(TestCoreDevices)
#include "tst_coredevices.moc"
