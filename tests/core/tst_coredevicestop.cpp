// Headsets that withhold their stop confirmation, so every stop waits for its
// time-out, while the commands that clients post keep arriving.
#include "coretesthelpers.h"

#include "edfreader.h"
#include "kelvoradevice.h"
#include "simulatedheadset.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each headset sends one value of its own on every channel, so the data shows
// which device it came from.
struct HeadsetWorld
{
    QTemporaryDir dir;
    FakeDiscovery discovery;
    DudedeCore core;
    QList<QPointer<KelvoraDevice>> made;

    HeadsetWorld()
    {
        core.discoveryAgent = &discovery;
        core.setDataFolder(dir.path() + "/");
        core.setFilters(0, 0, 0, 0);
        core.setHeadsetFactory([this](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
            auto* headset = new SimulatedHeadset(info.name());
            headset->setConfirmStop(false);
            const qint32 value = rawValue(info.name());
            headset->setValueSource([value](quint64, int) { return value; });
            auto* device = new KelvoraDevice(info, headset, parent);
            made.append(device);
            return device;
        });
    }
    ~HeadsetWorld() { core.shutdown(); }

    // "Kelvora-4 (A)" sends 1000, "(B)" 2000...
    static qint32 rawValue(const QString& name) { return 1000 * (name.at(name.size() - 2).unicode() - 'A' + 1); }
    static float microvolts(const QString& name) { return SimulatedHeadset::microvolts(rawValue(name)); }

    DeviceInfo find(const QString& name)
    {
        discovery.find(name);
        QCoreApplication::processEvents();
        const QList<DeviceInfo> found = core.getFoundDevices();
        return found.isEmpty() ? DeviceInfo() : found.last();
    }

    // Every sample the core holds from its device, on every channel, is `value`.
    bool onlyValue(float value)
    {
        const QList<QList<float>> raw = core.getRawDeviceData();
        if (raw.isEmpty() || raw.first().isEmpty())
            return false;
        for (const QList<float>& channel : raw)
            for (float v : channel)
                if (v != value)
                    return false;
        return true;
    }
};

} // namespace

class TestCoreDeviceStop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void startsAndRecordingDuringAStop();
    void releaseAndReplaceDuringAStop();
};

void TestCoreDeviceStop::startsAndRecordingDuringAStop()
{
    HeadsetWorld w;
    w.core.startDeviceSearch();
    const DeviceInfo a = w.find("Kelvora-4 (A)");
    const DeviceInfo b = w.find("Kelvora-4 (B)");
    const DeviceInfo c = w.find("Kelvora-4 (C)");
    QCOMPARE(w.made.size(), 3);
    QVERIFY(w.core.startDevice(a, {}, -1));
    QTRY_VERIFY_WITH_TIMEOUT(w.core.isDeviceStarted(), 5000);
    QPointer<KelvoraDevice> first = w.made[0];

    // Posted by clients before the switch to B; they run while A's stop waits.
    bool startedC = false;
    bool recording = false;
    QMetaObject::invokeMethod(&w.core, [&] { startedC = w.core.startDevice(c, {}, -1); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(&w.core, [&] { recording = w.core.startRecord("during", false); },
                              Qt::QueuedConnection);
    QSignalSpy stopped(&w.core, &DudedeCore::deviceStopped);
    QVERIFY(w.core.startDevice(b, {}, -1));
    QVERIFY(first && first->isStopping());
    QVERIFY(w.core.isDeviceStopping());
    QCOMPARE(stopped.count(), 0);

    QTRY_VERIFY(startedC);
    QTRY_VERIFY(recording);
    QCOMPARE(w.core.currentDevice(), w.made[2].data());
    QTRY_VERIFY_WITH_TIMEOUT(w.core.currentRecordDuration() >= 2.0f, 10000);
    // One device feeds the core and its recording: C.
    const float fromC = HeadsetWorld::microvolts("Kelvora-4 (C)");
    QVERIFY(w.onlyValue(fromC));

    // A's stop ends by its time-out; the device is closed, not freed while it still stopped.
    QTRY_VERIFY_WITH_TIMEOUT(!w.core.isDeviceStopping(), 10000);
    QVERIFY(first);
    QVERIFY(first->isClosed());
    QVERIFY(stopped.count() >= 2); // B at once, A at the end of its stop
    QString error;
    const QStringList files = w.core.stopRecord(&error);
    QVERIFY(error.isEmpty());
    QVERIFY(w.onlyValue(fromC));
    EDFReader reader(files.value(0));
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QVERIFY(reader.lengthSamples() >= 250);
    for (int ch = 0; ch < 4; ++ch)
        for (double v : reader.getChannelData(ch, 0, reader.lengthSamples()))
            QVERIFY2(std::abs(v - fromC) <= 1.0, qPrintable(QString::number(v)));
}

void TestCoreDeviceStop::releaseAndReplaceDuringAStop()
{
    HeadsetWorld w;
    const QString name = QStringLiteral("Kelvora-4 (A)");
    w.core.startDeviceSearch();
    QVERIFY(w.core.startDevice(w.find(name), {}, -1));
    QTRY_VERIFY_WITH_TIMEOUT(w.core.isDeviceStarted(), 5000);
    QPointer<KelvoraDevice> old = w.made[0];

    // A client's new search (which releases the objects no longer used) and the
    // headset found again under its name arrive while its stop waits.
    QMetaObject::invokeMethod(&w.core, [&] {
        w.core.startDeviceSearch();
        w.discovery.find(name);
    }, Qt::QueuedConnection);
    QSignalSpy stopped(&w.core, &DudedeCore::deviceStopped);
    w.core.stopDevice();
    QVERIFY(old->isStopping());
    QTRY_COMPARE(w.made.size(), 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(old);
    QVERIFY(old->isStopping());
    QCOMPARE(w.core.getDeviceList(), (QList<AbstractDevice*>{w.made[1].data()}));

    // The new object of the same name starts while the old one still stops.
    QVERIFY(w.core.startDevice(w.core.getFoundDevices().last(), {}, -1));
    QTRY_VERIFY_WITH_TIMEOUT(w.core.isDeviceStarted(), 5000);
    QCOMPARE(stopped.count(), 0);
    // Freed once its stop has ended.
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 10000);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(w.core.currentDevice(), w.made[1].data());
    QTRY_VERIFY(w.onlyValue(HeadsetWorld::microvolts(name)));
}

QTEST_GUILESS_MAIN(TestCoreDeviceStop)
#include "tst_coredevicestop.moc"
