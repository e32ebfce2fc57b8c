// Shutdown: recordings running at the end are closed complete on their cores'
// threads, every core and worker thread is gone, and the model stays usable
// for what needs no core.
#include "modeltestenvironment.h"

#include "dudedecore.h"
#include "edfreader.h"
#include "kelvoradevice.h"
#include "kelvoramodel.h"
#include "kelvorasettings.h"
#include "simulatedheadset.h"
#include "virtualdevicessettings.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class TestModelShutdown : public QObject
{
    Q_OBJECT

private slots:
    void recordingsEndComplete_data()
    {
        QTest::addColumn<bool>("byDestructor");
        QTest::newRow("finish") << false;
        QTest::newRow("destructor") << true;
    }

    void recordingsEndComplete()
    {
        QFETCH(bool, byDestructor);
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(2);
            s.setDeviceDebug(true);
            s.setRecordRawEDFAlongside(true);
            s.virtualDevicesSettings()->setGeneratorSamplingRate(500);
            s.virtualDevicesSettings()->setGeneratorChannelNames(QStringLiteral("O1,P3,C3,F3,F4,C4,P4,O2"));
            s.virtualDevicesSettings()->save();
        });
        auto model = env.makeModel();
        QList<QPointer<DudedeCore>> cores;
        QList<QPointer<QThread>> threads;
        QStringList files;
        for (int i = 0; i < 2; ++i) {
            DudedeCore* core = model->core(i);
            cores << core;
            threads << model->workerThread(i);
            QVERIFY(startGenerator(core));
            QSignalSpy started(core, &DudedeCore::recordStarted);
            bool recording = false;
            // Distinct names: both cores start within the same millisecond.
            runOnThreadOf(core, [&] { recording = core->startRecord(QStringLiteral("rec%1").arg(i), true); });
            QVERIFY(recording);
            QTRY_COMPARE(started.count(), 1);
            files << started.at(0).at(0).toString();
        }
        // Whole records and a part of one are written when the end comes.
        QTRY_VERIFY_WITH_TIMEOUT(model->core(0)->currentRecordDuration() >= 2.3f
                                     && model->core(1)->currentRecordDuration() >= 2.3f,
                                 20000);

        if (byDestructor) {
            model.reset();
        } else {
            model->finish();
            QVERIFY(!model->core(0));
            QCOMPARE(model->coreCount(), 0);
            QVERIFY(!model->workerThread(0));
            // A second finish has nothing to do.
            model->finish();
            // What needs no core still answers.
            const QJsonObject version =
                QJsonDocument::fromJson(model->processWebMessage(QStringLiteral("version")).toUtf8()).object();
            QCOMPARE(version.value("version").toString(), QStringLiteral("1.2.0"));
            model->startDeviceSearch(0);
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(!cores.at(i), "the core is deleted");
            QVERIFY2(!threads.at(i), "the worker thread ended and is deleted");
        }

        for (const QString& edf : std::as_const(files)) {
            int records = 0;
            const QString fault = edfCompleteness(edf, &records);
            QVERIFY2(fault.isEmpty(), qPrintable(edf + ": " + fault));
            QVERIFY2(records >= 2, qPrintable(QString::number(records)));
            EDFReader reader(edf);
            QVERIFY2(reader.open(), qPrintable(reader.errorString()));
            QCOMPARE(reader.channelAmount(), 8);
            QCOMPARE(reader.samplingRate(), 500.0f);
            QVERIFY(reader.getSeconds() >= 2.0);
            QCOMPARE(reader.getChannelDataFloat(0, 0, 500).size(), 500);

            QString raw = edf;
            raw.replace(QStringLiteral(".edf"), QStringLiteral(".raw.bdf"));
            EDFReader rawReader(raw);
            QVERIFY2(rawReader.open(), qPrintable(raw + ": " + rawReader.errorString()));

            QString log = edf;
            log.replace(QStringLiteral(".edf"), QStringLiteral(".log"));
            QVERIFY2(eventLogTypes(log).contains(QStringLiteral("StopRecord")), qPrintable(log));
            QString kvd = edf;
            kvd.replace(QStringLiteral(".edf"), QStringLiteral(".kvd"));
            QVERIFY(QFileInfo(kvd).size() > 0);
        }
    }

    // A headset that withholds its stop confirmation stops in the background
    // until its driver's time-out; finish waits for that on the core's thread
    // before it ends the thread, while a second core's recording closes too.
    void headsetStopIsWaitedFor()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.useTestDiscovery();
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(2);
            s.setDeviceDebug(true);
            s.virtualDevicesSettings()->setGeneratorSamplingRate(250);
            s.virtualDevicesSettings()->save();
        });
        auto model = env.makeModel();
        DudedeCore* core = model->core(0);
        QList<QPointer<KelvoraDevice>> made;
        core->setHeadsetFactory([&](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
            auto* headset = new SimulatedHeadset(info.name());
            headset->setConfirmStop(false);
            auto* device = new KelvoraDevice(info, headset, parent);
            made << device;
            return device;
        });

        model->startDeviceSearch(0);
        QTRY_VERIFY(core->isSearchingDevices());
        // The flag is up before the search has connected its discovery agent;
        // a no-op on the core's thread runs only after the whole start.
        runOnThreadOf(core, [] {});
        static_cast<TestDiscovery*>(core->discoveryAgent)->find(QStringLiteral("Kelvora-4 (A)"));
        // The generator (offered by the search) and the headset.
        QTRY_COMPARE(model->foundDevices().size(), 2);
        const DeviceInfo headset = model->foundDevices().last();
        QCOMPARE(headset.name, QStringLiteral("Kelvora-4 (A)"));
        model->startDevice(headset, {}, -1);
        QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
        QCOMPARE(core->getCurrentDevice().name, headset.name);
        QVERIFY(startGenerator(model->core(1)));

        QStringList files;
        for (int i = 0; i < 2; ++i) {
            DudedeCore* c = model->core(i);
            QSignalSpy started(c, &DudedeCore::recordStarted);
            runOnThreadOf(c, [c, i] { c->startRecord(QStringLiteral("stop%1").arg(i), false); });
            QTRY_COMPARE(started.count(), 1);
            files << started.at(0).at(0).toString();
        }
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.5f, 20000);

        // Direct, so it counts on the core's thread while finish blocks here.
        QSignalSpy stopped(core, &DudedeCore::deviceStopped);
        QPointer<KelvoraDevice> device = made.value(0);
        QVERIFY(device);
        model->finish();
        QVERIFY2(stopped.count() >= 1, "the headset's stop ended before the thread did");
        QVERIFY2(!device, "the device was released after its stop");
        for (const QString& edf : std::as_const(files)) {
            const QString fault = edfCompleteness(edf);
            QVERIFY2(fault.isEmpty(), qPrintable(edf + ": " + fault));
            EDFReader reader(edf);
            QVERIFY2(reader.open(), qPrintable(reader.errorString()));
            QVERIFY(reader.getSeconds() >= 1.0);
        }
    }

    // A core whose device was never started and one that only searched end as well.
    void idleCoresEnd()
    {
        ModelTestEnvironment env;
        QVERIFY(env.isValid());
        env.prepareSettings([](KelvoraSettings& s) {
            s.setAllowMultipleDevices(true);
            s.setMultipleDevices(4);
            s.setStartDeviceSearchOnStartup(true);
        });
        auto model = env.makeModel();
        QList<QPointer<QThread>> threads;
        for (int i = 0; i < 4; ++i)
            threads << model->workerThread(i);
        model->startDeviceSearch(3);
        model->finish();
        for (const QPointer<QThread>& t : std::as_const(threads))
            QVERIFY(!t);
        QCOMPARE(model->coreIndex(nullptr), -1);
    }
};

QTEST_MAIN(TestModelShutdown)
#include "tst_modelshutdown.moc"
