// A simulated headset through the real driver: lost during a recording,
// found again, restarted, and the recording goes on without losing a block.
#include "coretesthelpers.h"

#include "edfreader.h"
#include "kelvoradevice.h"
#include "simulatedheadset.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCoreReconnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void headsetLostAndFoundDuringRecording();
    void nothingStartsAfterShutdown_data();
    void nothingStartsAfterShutdown();
};

void TestCoreReconnect::headsetLostAndFoundDuringRecording()
{
    const QString name = QStringLiteral("Kelvora-8 (SIM01)");
    QTemporaryDir dir;
    FakeDiscovery discovery;
    DudedeCore core;
    core.discoveryAgent = &discovery;
    core.setDataFolder(dir.path() + "/");
    core.setFilters(0, 0, 0, 0);
    core.setReconnectRetryMs(10);
    const double step = SimulatedHeadset::microvolts(1);
    QList<QPointer<SimulatedHeadset>> sims;
    core.setHeadsetFactory([&](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
        auto* sim = new SimulatedHeadset(info.name());
        // Distinct values within the filtered file's range (+-32767 uV).
        sim->setValueSource([step](quint64 frame, int slot) {
            const double uv = double(qint64((frame * 37 + quint64(slot) * 1000) % 20000) - 10000);
            return qint32(uv / step);
        });
        sim->setAutoStream(true);
        sims.append(sim);
        return new KelvoraDevice(info, sim, parent);
    });

    QList<QList<float>> produced(8);
    qsizetype recordStart = -1;
    connect(&core, &DudedeCore::newDataByChannel, this, [&](const QList<QList<float>>& block) {
        for (int c = 0; c < 8 && c < block.size(); ++c)
            produced[c] += block[c];
    }, Qt::QueuedConnection);
    connect(&core, &DudedeCore::recordStarted, this, [&] { recordStart = produced[0].size(); },
            Qt::QueuedConnection);

    core.startDeviceSearch();
    discovery.find(name);
    QTRY_COMPARE(core.getDeviceCount(), 1);
    QVERIFY(core.startDevice(core.getFoundDevices().first(), {}, -1));
    QTRY_VERIFY_WITH_TIMEOUT(core.isDeviceStarted(), 5000);
    QCOMPARE(core.getCurrentMontageChannelNames().size(), 8);

    QVERIFY(core.startRecord("sim", false));
    QTRY_VERIFY_WITH_TIMEOUT(core.currentRecordDuration() >= 1.0f, 5000);

    const int searches = discovery.starts;
    QVERIFY(sims.last());
    sims.last()->dropLink();
    QTRY_VERIFY(core.isRecordPaused());
    QTRY_COMPARE(core.pendingReconnect(), name);
    QTRY_VERIFY(discovery.starts > searches);
    discovery.find(name);
    QTRY_VERIFY_WITH_TIMEOUT(!core.isRecordPaused(), 5000);
    QVERIFY(core.pendingReconnect().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(core.currentRecordDuration() >= 3.0f, 10000);
    const QStringList files = core.stopRecord();
    QCoreApplication::processEvents();
    core.shutdown();

    // Every block delivered before and after the gap is in the file, in order.
    QVERIFY(recordStart >= 0);
    EDFReader reader(files.first());
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.channelAmount(), 8);
    const unsigned samples = reader.lengthSamples();
    QVERIFY(samples >= 3 * 125);
    QVERIFY(produced[0].size() >= recordStart + samples);
    for (unsigned c = 0; c < 8; ++c) {
        const QList<double> values = reader.getChannelData(c, 0, samples);
        for (unsigned k = 0; k < samples; ++k)
            QVERIFY2(std::abs(values[k] - produced[c][recordStart + k]) <= 1.0,
                     qPrintable(QString("channel %1 sample %2").arg(c).arg(k)));
    }

    QFile log(files.at(1));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY(text.contains("\tRECORD_PAUSE\t"));
    QVERIFY(text.contains("\tDevice reconnect\t"));
    QVERIFY(text.contains("\tAnnotation\tDevice reconnect "));
    QVERIFY(text.indexOf("RECORD_PAUSE") < text.indexOf("RECORD_CONTINUE"));
}

void TestCoreReconnect::nothingStartsAfterShutdown_data()
{
    // What was on its way to the core when it shut down: the reconnection a
    // loss handled just before posts, the result of the reconnection's
    // search, the end of that search (which would search again).
    QTest::addColumn<QString>("pending");
    QTest::newRow("reconnect after a loss") << "reconnect";
    QTest::newRow("discovery result") << "found";
    QTest::newRow("search finished") << "finished";
}

// After shutdown() nothing starts: no search, no retry, no headset made or
// restarted, whatever was posted before it; asked afresh, a start is refused.
void TestCoreReconnect::nothingStartsAfterShutdown()
{
    QFETCH(QString, pending);
    const QString name = QStringLiteral("Kelvora-8 (SIM01)");
    QTemporaryDir dir;
    FakeDiscovery discovery;
    DudedeCore core;
    core.discoveryAgent = &discovery;
    core.setDataFolder(dir.path() + "/");
    core.setReconnectRetryMs(10);
    QList<QPointer<SimulatedHeadset>> sims;
    int made = 0;
    core.setHeadsetFactory([&](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
        ++made;
        auto* sim = new SimulatedHeadset(info.name());
        sim->setAutoStream(true);
        sims.append(sim);
        return new KelvoraDevice(info, sim, parent);
    });
    QSignalSpy started(&core, &DudedeCore::deviceStarted);

    core.startDeviceSearch();
    discovery.find(name);
    QTRY_COMPARE(core.getDeviceCount(), 1);
    const DeviceInfo info = core.getFoundDevices().first();
    QVERIFY(core.startDevice(info, {}, -1));
    QTRY_VERIFY_WITH_TIMEOUT(core.isDeviceStarted(), 5000);
    QVERIFY(core.startRecord("sim", false));
    QTRY_VERIFY_WITH_TIMEOUT(core.currentRecordDuration() >= 1.0f, 5000);
    QPointer<SimulatedHeadset> sim = sims.last();
    const int simStarts = sim->startCount();

    int searches = 0;
    int heads = 0;
    int starts = 0;
    bool shut = false;
    const auto shutDown = [&] {
        core.shutdown();
        shut = true;
        searches = discovery.starts;
        heads = made;
        starts = int(started.count());
    };
    if (pending == "reconnect") {
        // The loss pauses the recording and posts the reconnection; this
        // runs in between.
        connect(&core, &DudedeCore::recordPaused, this, shutDown, Qt::QueuedConnection);
        sim->dropLink();
        QTRY_VERIFY(shut);
    } else {
        const int before = discovery.starts;
        sim->dropLink();
        QTRY_COMPARE(core.pendingReconnect(), name);
        QTRY_VERIFY(discovery.starts > before);
        if (pending == "found")
            discovery.find(name);
        else
            discovery.finish();
        shutDown();
    }
    // Long enough for the retry timer (10 ms) and the posted work to run.
    processEventsFor(200);

    QCOMPARE(discovery.starts, searches);
    QCOMPARE(made, heads);
    QCOMPARE(started.count(), starts);
    if (sim)
        QCOMPARE(sim->startCount(), simStarts);
    QVERIFY(!core.isSearchingDevices());
    QVERIFY(core.pendingReconnect().isEmpty());
    QVERIFY(!CoreTestAccess::searchRetryArmed(core));
    QVERIFY(!core.currentDevice());

    // Asked afresh, nothing starts either.
    QVERIFY(!core.startDeviceSearch());
    QVERIFY(!core.startDevice(info, {}, -1));
    discovery.find(name);
    processEventsFor(50);
    QCOMPARE(discovery.starts, searches);
    QCOMPARE(made, heads);
    QCOMPARE(started.count(), starts);
}

QTEST_GUILESS_MAIN(TestCoreReconnect)
#include "tst_corereconnect.moc"
