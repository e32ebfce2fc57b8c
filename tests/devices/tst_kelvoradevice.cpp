/*
 * Drives KelvoraDevice against a SimulatedHeadset and checks what it writes to the headset, the
 * signals and states it reports and the samples it delivers. The Rig helper pairs a device with a
 * headset that streams only when pumped and with a FakeClock, so each slot moves time and packet
 * delivery itself and then lets the event loop hand the results to the driver. The private slots
 * watchTick and innerWatchConnection are called by name, so watchdog and rate checks run on
 * demand. Stop slots add a Rescue timer, so a wait measured on the fake clock still ends if the
 * driver never gets its answer.
 */
#include "fakeclock.h"
#include "globalconsole.h"
#include "kelvoradevice.h"
#include "kelvoraprotocol.h"
#include "ntimer.h"
#include "simulatedheadset.h"

#include <QBluetoothAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace P = KelvoraProtocol;
using Write = SimulatedHeadset::Write;

namespace {

QBluetoothDeviceInfo headsetInfo(const QString& name)
{
    // A Bluetooth Low Energy device record with a fixed address; only the name varies between
    // slots, and capabilityByName shows that the name decides what the device reports.
    QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return info;
}

// A driver on a simulated headset, with the clock under the test's control. The
// headset streams only when the test pumps it.
struct Rig
{
    // Moved only by the slots; the watchdog, rate counter and stop wait read it in these tests.
    FakeClock clock;
    // Passed to the device's constructor; the Rig keeps the pointer to steer and inspect the
    // headset.
    SimulatedHeadset* headset;
    std::unique_ptr<KelvoraDevice> device;

    explicit Rig(const QString& name = QStringLiteral("Kelvora-8 (SIM01)"))
        : headset(new SimulatedHeadset(name))
    {
        // Switched off before the device exists, so no packet goes out until stream() calls
        // pump().
        headset->setAutoStream(false);
        device = std::make_unique<KelvoraDevice>(headsetInfo(name), headset);
    }

    bool openReady()
    {
        device->open();
        // open() returns before the service is ready; qWaitFor spins the event loop until it is,
        // up to its default five seconds.
        return QTest::qWaitFor([this] { return device->isServiceReady(); });
    }

    bool startStreaming(int rate)
    {
        // Short-circuits, so start() is only called once the service is ready, and the headset's
        // streaming flag is then awaited.
        return openReady() && device->start(rate)
                && QTest::qWaitFor([this] { return headset->isStreaming(); });
    }

    // Delivers `ms` of packets and lets the driver take them.
    void stream(int ms)
    {
        // The clock moves before pump(), so the headset produces packets for the elapsed ms;
        // processEvents then hands them to the driver within this call.
        clock.advance(ms);
        headset->pump();
        QCoreApplication::processEvents();
    }

    // Fills the rate counter so that the measured rate is `samples` per 800 ms.
    void setMeasured(int samples)
    {
        DataCounter* counter = device->rateCounter();
        // One frame, an 800 ms advance, then the remaining samples - 1 frames: the counter sees
        // samples frames across 800 ms, so for a 125 Hz device 100 is the expected rate and 50 is
        // half of it.
        counter->reset(-1);
        counter->addFrame(1);
        clock.advance(800);
        counter->addFrame(samples - 1);
    }

    // The stop ends in the event loop, after the headset's answer or the time-out.
    bool waitStopped()
    {
        return QTest::qWaitFor([this] { return !device->isStopping(); });
    }

    // Both call the private slots by name and synchronously; invokeMethod's result is ignored, so
    // a renamed slot would make these calls silently do nothing.
    void rateCheck() { QMetaObject::invokeMethod(device.get(), "innerWatchConnection", Qt::DirectConnection); }
    void watchTick() { QMetaObject::invokeMethod(device.get(), "watchTick", Qt::DirectConnection); }
};

// Breaks a wait that would otherwise never end, so a broken stop fails instead of hanging.
struct Rescue
{
    QTimer timer;
    explicit Rescue(FakeClock& clock)
    {
        // A real 10 s single-shot timer that moves the fake clock 100000 ms ahead, past any
        // time-out measured on it. It captures the clock by reference, so a Rescue must be
        // declared after its Rig to be destroyed first, as every slot here does.
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&clock] { clock.advance(100000); });
        timer.start(10000);
    }
};

QList<Write> startWrites(int mode, int code)
{
    // Writes of a start, in order: notifications switched on at the notify descriptor, then the
    // start command with mode and rate code at the control characteristic.
    return {{P::notifyDescriptor(), P::notificationsOn()},
            {P::controlCharacteristic(), P::startCommand(mode, code)}};
}

} // namespace

namespace QTest {
template<>
char* toString(const Write& w)
{
    return qstrdup(qPrintable(w.target.toString() + QLatin1Char(' ') + QString::fromLatin1(w.value.toHex(' '))));
}
} // namespace QTest

class TestKelvoraDevice : public QObject
{
    Q_OBJECT

private slots:
    void capabilityByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<QString>>("channels");
        QTest::addColumn<int>("rate");
        const auto kv8 = KelvoraDevice::KV_ChanNames8;
        const auto kv6 = KelvoraDevice::KV_ChanNames6;
        const auto kv4 = KelvoraDevice::KV_ChanNames4;
        // Corlunet-2 wins over the Cr it also contains; Cr is matched anywhere in the name, but
        // only in that exact case, and the same holds for KV8G (2C.
        QTest::newRow("Corlunet-2 before Cr") << "Corlunet-2 Cr" << KelvoraDevice::CB_ChanNames2 << 500;
        QTest::newRow("Cr anywhere") << "KV8 Crx" << KelvoraDevice::CB_ChanNames1 << 1000;
        QTest::newRow("cr lower case is not Cr") << "KV8 crx" << kv8 << 125;
        QTest::newRow("KV8G (2C") << "KV8G (2CH)" << KelvoraDevice::KV_ChanNames2 << 250;
        QTest::newRow("kv8g (2c lower case") << "kv8g (2ch)" << kv8 << 125;
        QTest::newRow("Kelvora-4") << "Kelvora-4 (A1)" << kv4 << 125;
        QTest::newRow("kelvora4 any case") << "kELVORA4" << kv4 << 125;
        QTest::newRow("KV4") << "KV4xx" << kv4 << 125;
        QTest::newRow("kg4") << "kg4" << kv4 << 125;
        QTest::newRow("Kelvora-6G") << "Kelvora-6G (A1)" << kv6 << 125;
        QTest::newRow("kv6") << "kv6" << kv6 << 125;
        // Quendal and Ostravix names get the 6-channel list, although isKelvoraName rejects
        // Quendal.
        QTest::newRow("Quendal") << "QUENDAL-1" << kv6 << 125;
        QTest::newRow("Ostravix") << "ostravix" << kv6 << 125;
        QTest::newRow("Kelvora-8") << "Kelvora-8 (AB12)" << kv8 << 125;
        // A name matching nothing, even an empty one, falls back to the 8-channel list at 125.
        QTest::newRow("empty name") << "" << kv8 << 125;
    }
    void capabilityByName()
    {
        QFETCH(QString, name);
        QFETCH(QList<QString>, channels);
        QFETCH(int, rate);
        const DeviceCapability capability = KelvoraDevice::capabilityByDeviceName(name);
        QCOMPARE(capability.channelNames, channels);
        QCOMPARE(capability.samplingRate, rate);
        QCOMPARE(capability.model, QStringLiteral("Kelvora"));

        // A device built with the same name must report the same capability through its own
        // getters, and no connection before open().
        Rig rig(name);
        QCOMPARE(rig.device->name(), name);
        QCOMPARE(rig.device->channelNames(), channels);
        QCOMPARE(rig.device->channelCount(), channels.size());
        QCOMPARE(rig.device->samplingRate(), float(rate));
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    void namesAndFixedAnswers()
    {
        QCOMPARE(KelvoraDevice::KV_ChanNames1, QList<QString>{"O1"});
        // isKelvoraName ignores case for both prefixes tried here.
        QVERIFY(KelvoraDevice::isKelvoraName(QStringLiteral("kv8 (x)")));
        QVERIFY(KelvoraDevice::isKelvoraName(QStringLiteral("CORLUNET-2")));
        QVERIFY(!KelvoraDevice::isKelvoraName(QStringLiteral("Quendal")));
        Rig rig;
        QCOMPARE(rig.device->deviceType(), QStringLiteral("Kelvora"));
        QCOMPARE(rig.device->deviceVersion(), QStringLiteral("1"));
        QVERIFY(rig.device->hasBattery());
        QVERIFY(!rig.device->hasImpedance());
    }

    void startCommands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("code");
        // The rate code is the applied rate / 125: 250 gives 2, 500 gives 4 and 1000 gives 8,
        // while a request of 200 is applied as 125, code 1.
        QTest::newRow("start(200) becomes 125") << "Kelvora-8 (A)" << 200 << 1 << 1;
        QTest::newRow("start(250)") << "Kelvora-8 (A)" << 250 << 1 << 2;
        QTest::newRow("start(500) on Kelvora-8") << "Kelvora-8 (A)" << 500 << 1 << 4;
        QTest::newRow("start(1000)") << "Kelvora-8 (A)" << 1000 << 1 << 8;
        // Mode 2 is chosen only for names containing Kelvora-6G in any case; plain Kelvora-6 stays
        // in mode 1.
        QTest::newRow("start(500) on Kelvora-6G") << "Kelvora-6G (A)" << 500 << 2 << 4;
        QTest::newRow("start(500) on kelvora-6g") << "kelvora-6g (A)" << 500 << 2 << 4;
        QTest::newRow("start(500) on KELVORA-6GX") << "KELVORA-6GX" << 500 << 2 << 4;
        QTest::newRow("start(500) on Kelvora-6") << "Kelvora-6 (A)" << 500 << 1 << 4;
    }
    void startCommands()
    {
        QFETCH(QString, name);
        QFETCH(int, requested);
        QFETCH(int, mode);
        QFETCH(int, code);
        Rig rig(name);
        QVERIFY(rig.openReady());
        QVERIFY(rig.device->start(requested));
        QCOMPARE(rig.headset->writes(), startWrites(mode, code));
        QCOMPARE(rig.device->samplingRate(), float(code * 125));
        QVERIFY(rig.device->isWatching());
        // start() alone leaves the state at AWAITING_CONNECTION; CONNECTED needs data to arrive,
        // as the streaming slots show.
        QCOMPARE(rig.device->connectionState(), AbstractDevice::AWAITING_CONNECTION);
    }

    void deferredStart_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("code");
        QTest::newRow("start(1000)") << 1000 << 8;
        QTest::newRow("start(300) is stored as 125") << 300 << 1;
    }
    void deferredStart()
    {
        QFETCH(int, requested);
        QFETCH(int, code);
        Rig rig;
        // Holding discovery makes both services exist while the device is not yet ready when
        // start() is called.
        rig.headset->setHoldDiscovery(true);
        rig.device->open();
        QVERIFY(QTest::qWaitFor([&] { return rig.headset->services().size() == 2; }));
        // Lets the driver handle the services found so far before start() is tried.
        QCoreApplication::processEvents();
        // A start before the service is ready returns false and writes nothing, but the request is
        // kept.
        QVERIFY(!rig.device->start(requested));
        QVERIFY(rig.headset->writes().isEmpty());
        QVERIFY(!rig.device->isWatching());
        // The rate it will run at, not the one asked for.
        QCOMPARE(rig.device->samplingRate(), float(code * 125));
        // Releasing discovery makes the driver send the stored start by itself, with mode 1 for
        // this name.
        rig.headset->releaseDiscovery();
        QVERIFY(QTest::qWaitFor([&] { return rig.headset->writes().size() == 2; }));
        QCOMPARE(rig.headset->writes(), startWrites(1, code));
        QVERIFY(rig.device->isWatching());
    }

    void battery_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("level");
        QTest::newRow("85 %") << QByteArray(1, char(85)) << 85;
        // 0xC8 is 200 and is capped at 100; only the first byte counts, so 30 63 gives 0x30 = 48.
        QTest::newRow("0xC8 capped at 100") << QByteArray(1, char(0xC8)) << 100;
        QTest::newRow("only the first byte") << QByteArray("\x30\x63", 2) << 48;
    }
    void battery()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, level);
        Rig rig;
        rig.headset->setBatteryValue(value);
        QSignalSpy spy(rig.device.get(), &AbstractDevice::batteryLevelUpdated);
        QVERIFY(rig.openReady());
        QVERIFY(QTest::qWaitFor([&] { return spy.count() == 1; }));
        QCOMPARE(rig.device->batteryLevel(), level);
    }

    void emptyBatteryValueKeepsLevel()
    {
        Rig rig;
        rig.headset->setBatteryValue({});
        // An empty value logs this line and leaves the level at its initial -1.
        QTest::ignoreMessage(QtDebugMsg, "BAD BATTERY SERVICE VALUES!");
        QVERIFY(rig.openReady());
        // Gives the battery read time to be handled before the level is checked.
        QTest::qWait(20);
        QCOMPARE(rig.device->batteryLevel(), -1);
    }

    void periodicBatteryRead()
    {
        Rig rig;
        QVERIFY(rig.startStreaming(125));
        QVERIFY(QTest::qWaitFor([&] { return rig.device->batteryLevel() == 85; }));
        rig.device->watchdogTimer()->stop(); // the test gives every tick itself
        // Ticks 1 to 299 pass without a battery read.
        for (int tick = 1; tick < 300; ++tick)
            rig.watchTick();
        // A second start reuses the watchdog and keeps its count (and reads the level itself).
        QVERIFY(rig.device->start(125));
        rig.device->watchdogTimer()->stop();
        QTest::qWait(10);
        rig.headset->setBatteryValue(QByteArray(1, char(50)));
        // Ticks 300 to 599 continue the count kept from before the second start; none of them
        // reads the battery, so the new 50 is not seen yet.
        for (int tick = 300; tick < 600; ++tick)
            rig.watchTick();
        QTest::qWait(10);
        QCOMPARE(rig.device->batteryLevel(), 85);
        rig.watchTick(); // the 600th tick with data flowing
        QVERIFY(QTest::qWaitFor([&] { return rig.device->batteryLevel() == 50; }));
    }

    void watchdogSilence_data()
    {
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<bool>("stops");
        QTest::newRow("3000 ms is tolerated") << 3000 << false;
        // Silence is measured on the fake clock: 3000 ms leaves the device streaming, and one more
        // ms makes the next watchdog tick stop it.
        QTest::newRow("3001 ms stops") << 3001 << true;
    }
    void watchdogSilence()
    {
        QFETCH(int, silenceMs);
        QFETCH(bool, stops);
        Rig rig;
        Rescue rescue(rig.clock);
        QVERIFY(rig.startStreaming(250));
        rig.stream(100);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        rig.headset->setSilent(true);
        rig.clock.advance(silenceMs);
        if (stops)
            QTest::ignoreMessage(QtDebugMsg, "BLE DEVICE DISCONNECTED");
        // One tick checks the silence; a stop it begins ends later in the event loop, which
        // QTRY_VERIFY waits for.
        rig.watchTick();
        QTest::qWait(20);
        QTRY_VERIFY(!rig.device->isStopping());
        // A watchdog stop sends the stop command once, closes the device and ends the watch.
        QCOMPARE(rig.headset->stopCount(), stops ? 1 : 0);
        QCOMPARE(rig.device->isWatching(), !stops);
        QCOMPARE(rig.device->isClosed(), stops);
        QCOMPARE(rig.device->connectionState(),
                 stops ? AbstractDevice::NOT_CONNECTED : AbstractDevice::CONNECTED);
    }

    void wrongDataRateSequence()
    {
        Rig rig; // 125 Hz: 100 samples per 800 ms is a ratio of 1.0
        QSignalSpy wrong(rig.device.get(), &AbstractDevice::wrongDataRate);
        // The ratio is samples / 100. Five checks at 0.5 raise the count to 5, and reaching 5
        // emits wrongDataRate; 0.2 leaves the count alone, 1.0 lowers it to 4, and 1.4 raises it
        // back to 5, emitting again.
        const QList<int> samples = {50, 50, 50, 50, 50, 20, 100, 140};
        const QList<int> counts = {1, 2, 3, 4, 5, 5, 4, 5};
        const QList<int> emitted = {0, 0, 0, 0, 1, 1, 1, 2};
        for (int i = 0; i < samples.size(); ++i) {
            rig.setMeasured(samples[i]);
            rig.rateCheck();
            QCOMPARE(rig.device->badRateCount(), counts[i]);
            QCOMPARE(wrong.count(), emitted[i]);
        }
    }

    void rateBoundaries_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("count"); // starting from 2
        // Two bad checks at 0.5 set the count to 2 first. A good ratio lowers it by one, a bad one
        // raises it, and 0.3 or less changes nothing: 0.3 is ignored but 0.31 is bad, and 1.3 is
        // good but 1.31 is bad.
        QTest::newRow("0.59 is good") << 59 << 1;
        QTest::newRow("1.3 is good") << 130 << 1;
        QTest::newRow("0.3 is ignored") << 30 << 2;
        QTest::newRow("0.31 is bad") << 31 << 3;
        QTest::newRow("1.31 is bad") << 131 << 3;
    }
    void rateBoundaries()
    {
        QFETCH(int, samples);
        QFETCH(int, count);
        Rig rig;
        for (int i = 0; i < 2; ++i) {
            rig.setMeasured(50);
            rig.rateCheck();
        }
        rig.setMeasured(samples);
        rig.rateCheck();
        QCOMPARE(rig.device->badRateCount(), count);
    }

    void rateWatchEndsAfter100Checks()
    {
        GlobalConsole::Instance()->freeData();
        Rig rig;
        // Ninety-nine checks at ratio 1.0 keep the count at 0 and write nothing about ending the
        // watch.
        for (int i = 1; i < 100; ++i) {
            rig.setMeasured(100);
            rig.rateCheck();
        }
        QVERIFY(!GlobalConsole::currentText().contains("From now on"));
        rig.setMeasured(50);
        rig.rateCheck(); // the 100th check only writes its line
        QCOMPARE(rig.device->badRateCount(), 0);
        QCOMPARE(GlobalConsole::currentText().count("From now on bad frame rate is not watched"), 1);
        // After the 100th check a further check changes nothing: the line is not repeated and no
        // bad-rate message appears.
        rig.rateCheck();
        QCOMPARE(rig.device->badRateCount(), 0);
        QCOMPARE(GlobalConsole::currentText().count("From now on bad frame rate is not watched"), 1);
        QVERIFY(!GlobalConsole::currentText().contains("KINDA WRONG"));
    }

    void stopConfirmedEarly()
    {
        Rig rig;
        Rescue rescue(rig.clock);
        QVERIFY(rig.startStreaming(250));
        rig.stream(200);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        // The headset takes 150 ms to confirm.
        connect(rig.headset, &SimulatedHeadset::stopCommandReceived, this, [&] { rig.clock.advance(150); });
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        // The debug line reports the stop time read from the fake clock, so the 150 ms advance
        // shows up as in 150 ms.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^STOPPED .* in 150 ms$"));
        QSignalSpy finished(rig.device.get(), &AbstractDevice::stopFinished);
        QVERIFY(rig.device->stop());
        QVERIFY(rig.device->isStopping());
        QVERIFY(rig.waitStopped());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(rig.headset->stopCount(), 1);
        const QList<Write> writes = rig.headset->writes();
        // The first two writes are the start's; the stop adds notifications off, then the stop
        // command.
        QCOMPARE(writes.mid(2), (QList<Write>{{P::notifyDescriptor(), P::notificationsOff()},
                                              {P::controlCharacteristic(), P::stopCommand()}}));
        QVERIFY(rig.device->isClosed());
        QVERIFY(!rig.device->isWatching());
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        QCOMPARE(disconnected.count(), 1);
        // Closed: open() does nothing any more.
        QSignalSpy state(rig.device.get(), &AbstractDevice::connectionStateChanged);
        rig.device->open();
        QCOMPARE(state.count(), 0);
    }

    void stopTimesOut()
    {
        Rig rig;
        Rescue rescue(rig.clock);
        // With no confirmation the stop can only end by its time-out; advancing the clock 2000 ms
        // on the stop command lets that time-out pass at once, and the log reports 2000 ms.
        rig.headset->setConfirmStop(false);
        QVERIFY(rig.startStreaming(250));
        rig.stream(200);
        connect(rig.headset, &SimulatedHeadset::stopCommandReceived, this, [&] { rig.clock.advance(2000); });
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^STOPPED .* in 2000 ms$"));
        QVERIFY(rig.device->stop());
        QVERIFY(rig.waitStopped());
        QVERIFY(rig.device->isClosed());
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    void stopDuringStopAndLateData()
    {
        Rig rig;
        Rescue rescue(rig.clock);
        QVERIFY(rig.startStreaming(250));
        rig.stream(200);
        QSignalSpy data(rig.device.get(), &AbstractDevice::dataReady);
        bool nestedResult = true;
        connect(rig.headset, &SimulatedHeadset::writeReceived, this,
                [&](const QBluetoothUuid& target, const QByteArray& value) {
                    // Only the notifications-off write, the first write of the stop, triggers the
                    // injection.
                    if (target != P::notifyDescriptor() || value != P::notificationsOff())
                        return;
                    // Packets still in flight, and a second stop (as the watchdog could post).
                    rig.headset->sendPackets(8);
                    QMetaObject::invokeMethod(
                            rig.device.get(), [&] { nestedResult = rig.device->stop(); }, Qt::QueuedConnection);
                });
        // The confirmation comes after the packets and the nested stop had their turn.
        rig.headset->setResponseDelayMs(30);
        QVERIFY(rig.device->stop());
        QVERIFY(rig.waitStopped());
        // None of the late packets reach dataReady, the nested stop returns false, and the stop
        // command is still sent only once.
        QCOMPARE(data.count(), 0);
        QVERIFY(!nestedResult);
        QCOMPARE(rig.headset->stopCount(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    void stopWithoutStartSendsNothing()
    {
        Rig rig;
        QVERIFY(rig.openReady());
        // A device opened but never started logs ALREADY STOPPED, writes nothing and is not
        // closed.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ALREADY STOPPED"));
        QVERIFY(rig.device->stop());
        QVERIFY(rig.headset->writes().isEmpty());
        QVERIFY(!rig.device->isClosed());
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    void stopAfterStartWithoutDataClosesLink()
    {
        Rig rig;
        Rescue rescue(rig.clock);
        QVERIFY(rig.openReady());
        QVERIFY(rig.device->start(250));
        QCOMPARE(rig.device->connectionState(), AbstractDevice::AWAITING_CONNECTION);
        // Stopping while still awaiting data sends the stop command before stop() returns, and the
        // link is closed once the stop ends.
        QVERIFY(rig.device->stop());
        QCOMPARE(rig.headset->stopCount(), 1);
        QVERIFY(rig.waitStopped());
        QVERIFY(rig.device->isClosed());
        QVERIFY(!rig.headset->isConnected());
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    void startConfirmationIsNotTakenForStop()
    {
        Rig rig;
        Rescue rescue(rig.clock);
        rig.headset->setConfirmStop(false);
        QVERIFY(rig.openReady());
        QVERIFY(rig.device->start(250));
        // The start command's confirmation is still on its way when the stop begins.
        connect(rig.headset, &SimulatedHeadset::stopCommandReceived, this,
                [&] { QTimer::singleShot(50, this, [&] { rig.clock.advance(2000); }); });
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^STOPPED .* in 2000 ms$"));
        QVERIFY(rig.device->stop());
        QVERIFY(rig.waitStopped());
        QVERIFY(rig.device->isClosed());
    }

    void stopRunsNoEventLoopAndSurvivesRelease()
    {
        // Whatever was queued before a stop runs after stop() returned, never inside
        // it: a release posted meanwhile cannot free the device under its own stop.
        Rig rig;
        Rescue rescue(rig.clock);
        rig.headset->setConfirmStop(false);
        QVERIFY(rig.startStreaming(250));
        rig.stream(200);
        bool ranInside = false;
        bool stopping = false;
        // Queued before stop(); it records whether it ran while stop() was still on the stack.
        QMetaObject::invokeMethod(this, [&] { ranInside = stopping; }, Qt::QueuedConnection);
        stopping = true;
        QVERIFY(rig.device->stop());
        stopping = false;
        QCoreApplication::processEvents();
        QVERIFY(!ranInside);
        // Without a confirmation and with the fake clock held, the stop is still pending after the
        // event loop ran.
        QVERIFY(rig.device->isStopping());
        QCOMPARE(rig.headset->stopCount(), 1);
        // A stopping device is neither opened nor started again.
        QSignalSpy state(rig.device.get(), &AbstractDevice::connectionStateChanged);
        rig.device->open();
        QVERIFY(!rig.device->start(250));
        QCOMPARE(rig.headset->startCount(), 1);
        QCOMPARE(state.count(), 0);
        // Freed in the middle of its wait: the wait's timer goes with it.
        rig.device->deleteLater();
        // release() leaves the device to deleteLater alone, so the unique_ptr does not delete it
        // again when the Rig goes away.
        rig.device.release();
        // Spins the event loop for three wait slices, long enough for the deferred delete and for
        // the stop wait's timer to have fired had it outlived the device.
        QTest::qWait(3 * KelvoraDevice::StopWaitSliceMs);
    }

    void endToEndBitExact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        // Value slots of a frame per channel, in append order.
        QTest::addColumn<QList<QList<int>>>("valueSlots");
        QTest::addColumn<int>("seconds");
        // Value slots follow the grabber's default-layout channel mapping; the 6x3 row takes one
        // value per channel.
        QTest::newRow("8 channels, 250 Hz")
                << "Kelvora-8 (E2E)" << 250
                << QList<QList<int>>{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}} << 4;
        QTest::newRow("4 channels, 500 Hz") << "Kelvora-4 (E2E)" << 500
                                           << QList<QList<int>>{{0}, {3}, {4}, {7}} << 2;
        QTest::newRow("2 channels, 250 Hz") << "KV8G (2CH)" << 250
                                           << QList<QList<int>>{{0, 2, 4, 6}, {1, 3, 5, 7}} << 2;
        QTest::newRow("6x3 layout, 6 channels, 1000 Hz")
                << "Kelvora-6G (E2E)" << 1000
                << QList<QList<int>>{{0}, {1}, {2}, {3}, {4}, {5}} << 2;
    }
    void endToEndBitExact()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(QList<QList<int>>, valueSlots);
        QFETCH(int, seconds);
        Rig rig(name);
        const int channels = int(valueSlots.size());
        QList<QList<float>> received(channels);
        int blocks = 0;
        connect(rig.device.get(), &AbstractDevice::dataReady, this, [&](const QList<QList<float>>& block) {
            ++blocks;
            QCOMPARE(block.size(), channels);
            for (int c = 0; c < channels; ++c)
                received[c] += block[c];
        });
        QSignalSpy connected(rig.device.get(), &AbstractDevice::connected);
        QVERIFY(rig.startStreaming(rate));
        // Four 250 ms pumps per second.
        for (int s = 0; s < seconds * 4; ++s)
            rig.stream(250);
        QVERIFY(QTest::qWaitFor([&] { return rig.headset->packetsSent() > 0 && blocks > 0; }));
        QCoreApplication::processEvents();
        QCOMPARE(connected.count(), 1);

        const bool layout6x3 = rig.headset->layout() == SimulatedHeadset::Layout::Frame6x3;
        // The decoder takes only the counter of the very first 6x3 packet.
        const quint64 firstFrame = layout6x3 ? 1 : 0;
        // frames counts the frames decoded, so channel 0 must hold frames × perFrame samples, e.g.
        // four per frame for the 2-channel row.
        const quint64 frames = rig.headset->framesGenerated() - firstFrame;
        const int perFrame = int(valueSlots[0].size());
        QCOMPARE(quint64(received[0].size()), frames * perFrame);
        // Every second of samples arrived, within one packet group.
        QVERIFY2(qAbs(int(received[0].size()) - rate * seconds) <= 24,
                 qPrintable(QString::number(received[0].size())));
        for (int c = 0; c < channels; ++c) {
            for (quint64 f = 0; f < frames; ++f) {
                for (int j = 0; j < perFrame; ++j) {
                    // Each expected value is rebuilt from the headset's own generator for that
                    // frame and slot and compared exactly.
                    const float want = SimulatedHeadset::microvolts(
                            SimulatedHeadset::defaultValue(f + firstFrame, valueSlots[c][j]));
                    const float got = received[c][qsizetype(f * perFrame + j)];
                    if (got != want)
                        QFAIL(qPrintable(QStringLiteral("channel %1 frame %2: %3 != %4").arg(c).arg(f).arg(got).arg(want)));
                }
            }
        }
        QCOMPARE(rig.device->dataGrabber()->lostPackets(), 0);
    }

    void lostAndMalformedPacketsOnTheLink()
    {
        Rig rig;
        QVERIFY(rig.startStreaming(250));
        int samples = 0;
        connect(rig.device.get(), &AbstractDevice::dataReady, this,
                [&](const QList<QList<float>>& block) {
                    // Every channel of a block must have the same number of samples, so a lost
                    // group never leaves channels of unequal length.
                    for (const auto& channel : block)
                        QCOMPARE(channel.size(), block[0].size());
                    samples += int(block[0].size());
                });
        // The next packet is skipped, and two malformed ones, one byte short and one byte long, go
        // out in its group.
        rig.headset->skipPackets(1);
        rig.headset->sendMalformed(19);
        rig.headset->sendMalformed(21);
        rig.stream(1000);
        // 249 frames went out as 83 groups. The first group lost three of its packets
        // (one never sent, two of the wrong size); its fourth is discarded while the
        // decoder realigns. Nothing is invented for the lost group.
        QTRY_COMPARE(samples, 249 - 3);
        QCOMPARE(rig.device->dataGrabber()->lostPackets(), 1);
    }

    void linkLossAndConnectError()
    {
        {
            Rig rig;
            QVERIFY(rig.startStreaming(250));
            // Data has flowed first, so the drop hits a streaming device.
            rig.stream(100);
            QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
            rig.headset->dropLink();
            QVERIFY(QTest::qWaitFor([&] { return disconnected.count() == 1; }));
            QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
            // Waits a little more to show that disconnected is not emitted a second time.
            QTest::qWait(10);
            QCOMPARE(disconnected.count(), 1);
        }
        {
            Rig rig;
            // With the connect failing, open() still reports AWAITING_CONNECTION at once; the
            // failure later moves the state to NOT_CONNECTED with one disconnected signal.
            rig.headset->setFailConnect(true);
            QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
            rig.device->open();
            QCOMPARE(rig.device->connectionState(), AbstractDevice::AWAITING_CONNECTION);
            QVERIFY(QTest::qWaitFor([&] { return disconnected.count() == 1; }));
            QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        }
    }

    void streamsInRealTimeWithoutFakeClock()
    {
        // The way other subsystems use the headset: real clock, automatic streaming.
        auto* headset = new SimulatedHeadset(QStringLiteral("Kelvora-4 (RT)"));
        KelvoraDevice device(headsetInfo(headset->remoteName()), headset);
        int samples = 0;
        connect(&device, &AbstractDevice::dataReady, this,
                [&](const QList<QList<float>>& block) { samples += int(block[0].size()); });
        QSignalSpy connected(&device, &AbstractDevice::connected);
        device.open();
        device.start(500);
        // 30 samples at 500 Hz is about 60 ms of data.
        QVERIFY(QTest::qWaitFor([&] { return samples >= 30; }));
        QCOMPARE(connected.count(), 1);
        // Right after stop() returns, the stop command has gone out once and the headset no longer
        // streams.
        QVERIFY(device.stop());
        QCOMPARE(headset->stopCount(), 1);
        QVERIFY(!headset->isStreaming());
    }

    void withoutAdapterFailsCleanly()
    {
        // Built without a SimulatedHeadset, so the device gets none of the simulated answers the
        // other slots rely on.
        KelvoraDevice device(headsetInfo(QStringLiteral("Kelvora-8 (NOADAPTER)")));
        QSignalSpy disconnected(&device, &AbstractDevice::disconnected);
        device.open();
        QVERIFY(!device.start(250)); // deferred: no service will ever come
        QVERIFY(QTest::qWaitFor([&] { return disconnected.count() == 1; }));
        QCOMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
        // stop() on a device that never connected returns true, and close() after it is accepted.
        QVERIFY(device.stop());
        device.close();
    }
};

// Runs every private slot under a QCoreApplication; the moc include is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestKelvoraDevice)
#include "tst_kelvoradevice.moc"
