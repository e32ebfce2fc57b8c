// A running device and its recording agree: settings of a running virtual
// device wait for its next start, a block of another rate or channel count
// ends the recording at its last whole second, the EDF player plays again
// after every search, a recording shorter than a second leaves no signal file,
// annotations of a record that a full disk refused reach the event log, and
// the histories stay within the memory budget.
#include "filesizelimit.h"
#include "coretesthelpers.h"

#include "edfreader.h"
#include "edfvirtualdevice.h"
#include "edfwriter.h"
#include "generatorvirtualdevice.h"
#include "historymemory.h"
#include "virtualdevicessettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <edflib.h>

namespace {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What EDFlib, which nobody here wrote, makes of a file: rate, signals, records.
struct EdflibView
{
    int result = -1;
    int signalCount = 0;
    int rate = 0;
    qint64 records = 0;
};

EdflibView edflibView(const QString& path)
{
    EdflibView view;
    edf_hdr_struct hdr{};
    view.result = edfopen_file_readonly(QFile::encodeName(path).constData(), &hdr, EDFLIB_DO_NOT_READ_ANNOTATIONS);
    if (view.result != 0)
        return view;
    view.signalCount = hdr.edfsignals;
    view.rate = hdr.edfsignals > 0 ? hdr.signalparam[0].smp_in_datarecord : 0;
    view.records = hdr.datarecords_in_file;
    edfclose_file(hdr.handle);
    return view;
}

bool writeEdf(const QString& path, int seconds)
{
    EDFWriter w(path, {"X1", "X2"}, 100, {}, {});
    for (int i = 0; i < seconds; ++i)
        if (!w.writeData({ramp(100), ramp(100)}))
            return false;
    return w.close();
}

DeviceInfo found(DudedeCore& core, const QString& name)
{
    for (const DeviceInfo& d : core.getFoundDevices())
        if (d.name == name)
            return d;
    return {};
}

} // namespace

class TestCoreDeviceAgreement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { HistoryMemoryBudget::instance().setSharePercent(HistoryMemoryBudget::DefaultPercent); }

    void generatorSettingsWaitForTheNextStart();
    void blockOfAnotherShapeEndsTheRecording_data();
    void blockOfAnotherShapeEndsTheRecording();
    void playerPlaysAgainAfterEverySearch();
    void recordingShorterThanASecond_data();
    void recordingShorterThanASecond();
    void annotationsOfARefusedRecordReachTheLog();
    void historiesStayWithinTheMemoryBudget();
    void shorterStorageGivesMemoryBack();
};

void TestCoreDeviceAgreement::generatorSettingsWaitForTheNextStart()
{
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("O1,O2");
    settings.setGeneratorSamplingRate(125);
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.setVirtualDeviceSettings(&settings);
    fx.core.startDeviceSearch();
    const DeviceInfo generator = found(fx.core, GeneratorVirtualDevice::deviceName);
    QVERIFY(fx.core.startDevice(generator, {}, -1));
    QTRY_VERIFY(fx.core.isDeviceStarted());
    QVERIFY(fx.core.startRecord("changed", false));

    // Rate, channels and signal change while the generator records.
    settings.setGeneratorSamplingRate(250);
    settings.setGeneratorChannelNames("O1,O2,T3");
    settings.setSignalType(KvGenerator::Saw);
    // Starting the running generator again is refused and changes nothing.
    QVERIFY(!fx.core.startDevice(generator, {}, -1));
    QCOMPARE(fx.core.activeDeviceName(), GeneratorVirtualDevice::deviceName);
    QTRY_VERIFY_WITH_TIMEOUT(fx.core.currentRecordDuration() >= 3.0f, 10000);
    QVERIFY(fx.core.isRecording());
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 125.0f);
    QCOMPARE(fx.core.currentDevice()->samplingRate(), 125.0f);
    QString error;
    const QStringList files = fx.core.stopRecord(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Our reader and EDFlib read a file true to its header: 125 Hz, 2 signals,
    // every record whole.
    EDFReader reader(files.first());
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.samplingRate(), 125.0f);
    QCOMPARE(reader.channelAmount(), 2);
    QVERIFY(reader.lengthSamples() >= 3 * 125);
    QCOMPARE(reader.lengthSamples() % 125, 0u);
    const EdflibView view = edflibView(files.first());
    QCOMPARE(view.result, 0);
    QCOMPARE(view.rate, 125);
    QCOMPARE(view.signalCount, 2);
    QCOMPARE(view.records * 125, qint64(reader.lengthSamples()));

    // The next start takes the new settings.
    fx.core.startDeviceSearch();
    QVERIFY(fx.core.startDevice(found(fx.core, GeneratorVirtualDevice::deviceName), {}, -1));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 250.0f);
    QCOMPARE(fx.core.getCurrentMontageChannelNames(), (QStringList{"O1", "O2", "T3"}));
    QCOMPARE(fx.core.getCurrentDevice().channelModes, (QMap<int, float>{{3, 250.0f}}));
}

void TestCoreDeviceAgreement::blockOfAnotherShapeEndsTheRecording_data()
{
    QTest::addColumn<bool>("reconnect");
    // A lost headset found again with another channel mode (another rate and count).
    QTest::newRow("headset back with another mode") << true;
    // A generator whose rate is changed under it (nothing in the program does
    // this any more; the recording must still not take it).
    QTest::newRow("generator rate changed under it") << false;
}

void TestCoreDeviceAgreement::blockOfAnotherShapeEndsTheRecording()
{
    QFETCH(bool, reconnect);
    QTemporaryDir dir;
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(!reconnect);
    settings.setGeneratorChannelNames("O1,O2");
    settings.setGeneratorSamplingRate(250);
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.setVirtualDeviceSettings(&settings);
    fx.core.setReconnectRetryMs(10);
    fx.core.setFilters(0, 0, 0, 0);
    ScriptedDevice* headset = nullptr;
    if (reconnect) {
        headset = fx.startHeadset("KV2 (AB12)", 2); // 2 channels at 500 Hz
        QVERIFY(headset);
    } else {
        fx.core.startDeviceSearch();
        QVERIFY(fx.core.startDevice(found(fx.core, GeneratorVirtualDevice::deviceName), {}, -1));
    }
    const float rate = fx.core.getCurrentDeviceFrequency();
    QVERIFY(fx.core.startRecord("shape", false));
    const QString base = fx.core.lastRecordFileName();
    QSignalSpy failed(&fx.core, &DudedeCore::recordFailed);
    if (reconnect) {
        for (int i = 0; i < 5; ++i)
            headset->pushCounting(250); // 2.5 s
        QTRY_COMPARE(fx.core.currentRecordDuration(), 2.5f); // to the ms: two whole seconds and half of the third
        headset->lose();
        QTRY_VERIFY(fx.core.isRecordPausedForReconnect());
        QTRY_COMPARE(fx.core.pendingReconnect(), QStringLiteral("KV2 (AB12)"));
        fx.nextChannels = 4; // found again as a 4-channel headset: 125 Hz
        fx.discovery.find("KV2 (AB12)");
        QTRY_VERIFY(fx.core.pendingReconnect().isEmpty());
        // A new headset object (the lost one may be freed and its address reused).
        QTRY_COMPARE(fx.made.size(), 2);
        QVERIFY(fx.lastMade());
        fx.lastMade()->pushCounting(125);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(fx.core.currentRecordDuration() >= 2.0f, 10000);
        auto* generator = qobject_cast<GeneratorVirtualDevice*>(fx.core.currentDevice());
        QVERIFY(generator);
        QMetaObject::invokeMethod(generator, [generator] { generator->setFrequency(500.0f); });
    }
    QTRY_VERIFY_WITH_TIMEOUT(!fx.core.isRecording(), 5000);
    QCOMPARE(failed.count(), 1);
    const QString why = failed.first().first().toString();
    QVERIFY2(why.contains(QString::number(double(rate)) + " Hz x 2 channels"), qPrintable(why));

    // The next stop reports it with the files; the file ends at its last whole second.
    QString error;
    const QStringList files = fx.core.stopRecord(&error);
    QCOMPARE(error, why);
    QCOMPARE(files.first(), base + ".edf");
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.samplingRate(), rate);
    QVERIFY(reader.lengthSamples() >= 2 * unsigned(rate));
    QCOMPARE(reader.lengthSamples() % unsigned(rate), 0u);
    const EdflibView view = edflibView(base + ".edf");
    QCOMPARE(view.result, 0);
    QCOMPARE(view.rate, int(rate));
    QCOMPARE(view.records * view.rate, qint64(reader.lengthSamples()));
    const QString log = readText(base + ".log");
    QVERIFY2(log.contains("\tRECORD_ERROR\t" + why + "\r\n"), qPrintable(log));
    QVERIFY(fx.core.stopRecord(&error).isEmpty());
}

void TestCoreDeviceAgreement::playerPlaysAgainAfterEverySearch()
{
    QTemporaryDir dir;
    QVERIFY(writeEdf(dir.filePath("a.edf"), 3));
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("");
    settings.setEDFPath(dir.filePath("a.edf"));
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.setVirtualDeviceSettings(&settings);
    qsizetype delivered = 0;
    connect(&fx.core, &DudedeCore::newDataByChannel, this,
            [&](const QList<QList<float>>& block) { delivered += block.value(0).size(); });
    // The file stays untouched: every start after a new search plays it again.
    for (int start = 1; start <= 3; ++start) {
        fx.core.startDeviceSearch();
        const DeviceInfo player = found(fx.core, EDFVirtualDevice::deviceName);
        QCOMPARE(player.channels, (QList<QString>{"X1", "X2"}));
        QVERIFY(fx.core.startDevice(player, {}, -1));
        delivered = 0;
        QTRY_VERIFY2_WITH_TIMEOUT(delivered >= 20, qPrintable(QString("start %1: %2 samples").arg(start).arg(delivered)),
                                  5000);
        QCOMPARE(fx.core.getCurrentDeviceFrequency(), 100.0f);
    }
}

void TestCoreDeviceAgreement::recordingShorterThanASecond_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("EDF only") << false;
    QTest::newRow("EDF and raw BDF") << true;
}

void TestCoreDeviceAgreement::recordingShorterThanASecond()
{
    QFETCH(bool, raw);
    QTemporaryDir dir;
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.enableRecordRawEDF(raw);
    ScriptedDevice* headset = fx.startHeadset("KV2 (AB12)", 2); // 500 Hz
    QVERIFY(headset);
    QVERIFY(fx.core.startRecord("short", true));
    const QString base = fx.core.lastRecordFileName();
    QCOMPARE(fx.core.addAnnotation("early", -1, -1), 0);
    headset->pushCounting(250); // half a second
    QTRY_VERIFY(QFileInfo(base + ".edf").size() > 0);
    processEventsFor(50);

    QString error;
    const QStringList files = fx.core.stopRecord(&error);
    QCOMPARE(error, DudedeCore::NoSignalWritten);
    QVERIFY(!QFile::exists(base + ".edf"));
    QVERIFY(!QFile::exists(base + ".raw.bdf"));
    for (const QString& f : files)
        QVERIFY2(!f.endsWith(".edf") && !f.endsWith(".bdf"), qPrintable(f));
    QVERIFY(files.contains(base + ".log"));
    QVERIFY(files.contains(base + ".kvd"));
    // The event log stays and says what happened, with the annotation that found no record.
    const QString log = readText(base + ".log");
    QVERIFY2(log.contains("\tRECORD_ERROR\t" + DudedeCore::NoSignalWritten + "\r\n"), qPrintable(log));
    QVERIFY2(log.contains("\tAnnotationNotInFile\tshort.edf 0ms early\r\n"), qPrintable(log));
    QCOMPARE(fx.core.recordError(), DudedeCore::NoSignalWritten);
}

void TestCoreDeviceAgreement::annotationsOfARefusedRecordReachTheLog()
{
    QTemporaryDir dir;
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.setFilters(0, 0, 0, 0);
    ScriptedDevice* headset = fx.startHeadset("KV2 (AB12)", 2); // 500 Hz
    QVERIFY(headset);
    QVERIFY(fx.core.startRecord("full", false));
    const QString base = fx.core.lastRecordFileName();
    headset->pushCounting(1000);
    QTRY_COMPARE(fx.core.currentRecordDuration(), 2.0f);
    processEventsFor(20);
    // Queued for the third record, which the full disk refuses.
    QVERIFY(fx.core.addAnnotation("in flight", -1, -1) >= 0);
    QVERIFY(fx.core.addAnnotation("second in flight", -1, 500) >= 0);
    QSignalSpy failed(&fx.core, &DudedeCore::recordFailed);
    {
        FileSizeLimit limit(QFileInfo(base + ".edf").size() + 100);
        QVERIFY(limit.active);
        fx.core.addDataChannelWise({ramp(500), ramp(500)});
    }
    QCOMPARE(failed.count(), 1);
    const QString log = readText(base + ".log");
    QVERIFY2(log.contains("\tAnnotationNotInFile\tfull.edf 2000ms in flight\r\n"), qPrintable(log));
    QVERIFY2(log.contains("\tAnnotationNotInFile\tfull.edf 2000ms second in flight\r\n"), qPrintable(log));
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.lengthSamples(), 1000u);
    QVERIFY(!reader.getAnnotations().values().contains("in flight"));
}

void TestCoreDeviceAgreement::historiesStayWithinTheMemoryBudget()
{
    QTemporaryDir dir;
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    ScriptedDevice* first = fx.startHeadset("KV2 (AB12)", 2); // 2 x 500 Hz
    QVERIFY(first);
    QVERIFY(fx.core.setStorageTimeSeconds(10));
    // 3600 s of 2 x 500 Hz need far more than 4 MB.
    HistoryMemoryBudget::instance().setLimitBytes(4 * 1024 * 1024);
    QString error;
    QVERIFY(!fx.core.setStorageTimeSeconds(3600, &error));
    QVERIFY2(error.contains("3600 s x 2 channels x 500 Hz") && error.contains("memory budget of 4.0 MB"),
             qPrintable(error));
    QCOMPARE(fx.core.getStorageTimeSeconds(), 10);
    QVERIFY(fx.core.setStorageTimeSeconds(20, &error));

    // A start that would pass it leaves the running device alone.
    fx.nextChannels = 8;
    fx.discovery.find("KV8 (CD34)");
    QCoreApplication::processEvents();
    const DeviceInfo bigger = found(fx.core, "KV8 (CD34)");
    QCOMPARE(bigger.channelModes.value(8), 125.0f);
    HistoryMemoryBudget::instance().setLimitBytes(historyBytes({20.0f, 500.0f, 2, 2}) + 1024);
    QVERIFY(fx.core.deviceFitsMemoryBudget(found(fx.core, "KV2 (AB12)"), -1, &error));
    QVERIFY(!fx.core.deviceFitsMemoryBudget(bigger, -1, &error));
    QVERIFY2(error.contains("20 s x 8 channels x 125 Hz"), qPrintable(error));
    QVERIFY(!fx.core.startDevice(bigger, {}, -1));
    QCOMPARE(fx.core.activeDeviceName(), QStringLiteral("KV2 (AB12)"));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 500.0f);
    // With room, it starts.
    HistoryMemoryBudget::instance().setSharePercent(HistoryMemoryBudget::DefaultPercent);
    QVERIFY(fx.core.startDevice(bigger, {}, -1));
    QCOMPARE(fx.core.activeDeviceName(), QStringLiteral("KV8 (CD34)"));
}

void TestCoreDeviceAgreement::shorterStorageGivesMemoryBack()
{
    QTemporaryDir dir;
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    ScriptedDevice* headset = fx.startHeadset("KV2 (AB12)", 2); // 2 x 500 Hz
    QVERIFY(headset);
    QVERIFY(fx.core.setStorageTimeSeconds(600));
    const qint64 reserved600 = HistoryMemoryBudget::instance().reservedBytes();
    for (int i = 0; i < 60; ++i)
        fx.core.addDataChannelWise({ramp(5000), ramp(5000)}); // 10 min
    const qint64 full = CoreTestAccess::historyAllocatedBytes(fx.core);
    QVERIFY2(full >= 3 * 2 * 300000 * qint64(sizeof(float)), qPrintable(QString::number(full)));
    QVERIFY(fx.core.setStorageTimeSeconds(1));
    const qint64 after = CoreTestAccess::historyAllocatedBytes(fx.core);
    // One second of 500 Hz fits one chunk per ring.
    QVERIFY2(after <= 3 * 2 * RingBuffer<float>::ChunkSize * qint64(sizeof(float)), qPrintable(QString::number(after)));
    QVERIFY(HistoryMemoryBudget::instance().reservedBytes() < reserved600 / 10);
    QCOMPARE(fx.core.getRawData().value(0).size(), 500);
}

QTEST_GUILESS_MAIN(TestCoreDeviceAgreement)
#include "tst_coredeviceagreement.moc"
