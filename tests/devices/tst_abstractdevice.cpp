#include "abstractdevice.h"
#include "fakeclock.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The smallest concrete source: only what the base leaves abstract.
class PlainDevice : public AbstractDevice
{
public:
    using AbstractDevice::AbstractDevice;
    using AbstractDevice::setConnected;
    using AbstractDevice::setConnectedState;
    void open() override {}
    void close() override {}
    bool start(int) override { return true; }
    bool stop() override { return true; }
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Plain"); }
    QString deviceVersion() override { return QStringLiteral("1"); }
    void setNames(const QString& name, const QString& privateName)
    {
        m_name = name;
        m_privateName = privateName;
    }
};

} // namespace

class TestAbstractDevice : public QObject
{
    Q_OBJECT

private slots:
    void blockWithoutChannelsDoesNothing()
    {
        PlainDevice device;
        QSignalSpy data(&device, &AbstractDevice::dataReady);
        QSignalSpy state(&device, &AbstractDevice::connectionStateChanged);
        device.emitSample({});
        QCOMPARE(data.count(), 0);
        QCOMPARE(state.count(), 0);
        QCOMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
        QCOMPARE(device.rateCounter()->packets(), 0);
    }

    void firstBlockConnectsInOrder()
    {
        PlainDevice device;
        QStringList order;
        connect(&device, &AbstractDevice::dataReady, this, [&] { order << "dataReady"; });
        connect(&device, &AbstractDevice::connectionStateChanged, this, [&] { order << "stateChanged"; });
        connect(&device, &AbstractDevice::connected, this, [&] { order << "connected"; });
        device.emitSample({{1.0f, 2.0f}, {3.0f, 4.0f}});
        QCOMPARE(order, (QStringList{"dataReady", "stateChanged", "connected"}));
        QCOMPARE(device.rateCounter()->packets(), 2);
        order.clear();
        device.emitSample({{5.0f}, {6.0f}});
        QCOMPARE(order, QStringList{"dataReady"});
    }

    void zeroSampleBlockConnectsWithoutCounting()
    {
        PlainDevice device;
        QSignalSpy data(&device, &AbstractDevice::dataReady);
        device.emitSample({{}, {}});
        QCOMPARE(data.count(), 1);
        QCOMPARE(device.connectionState(), AbstractDevice::CONNECTED);
        QCOMPARE(device.rateCounter()->packets(), 0);
    }

    void batteryLevel_data()
    {
        QTest::addColumn<QList<int>>("levels");
        QTest::addColumn<QList<int>>("signalled");
        QTest::addColumn<int>("stored");
        QTest::newRow("capped at 100") << QList<int>{150} << QList<int>{100} << 100;
        QTest::newRow("100 after 150 is no change") << QList<int>{150, 100} << QList<int>{100} << 100;
        QTest::newRow("no lower bound") << QList<int>{-5} << QList<int>{-5} << -5;
        QTest::newRow("-1 is the initial level") << QList<int>{-1, 40, 40} << QList<int>{40} << 40;
    }
    void batteryLevel()
    {
        QFETCH(QList<int>, levels);
        QFETCH(QList<int>, signalled);
        QFETCH(int, stored);
        PlainDevice device;
        QCOMPARE(device.batteryLevel(), -1);
        QList<int> got;
        connect(&device, &AbstractDevice::batteryLevelUpdated, this, [&](int v) { got << v; });
        for (int level : levels)
            device.setBatteryLevel(level);
        QCOMPARE(got, signalled);
        QCOMPARE(device.batteryLevel(), stored);
    }

    void stateChangesSignalOnce()
    {
        PlainDevice device;
        QSignalSpy disconnected(&device, &AbstractDevice::disconnected);
        QSignalSpy connected(&device, &AbstractDevice::connected);
        QSignalSpy state(&device, &AbstractDevice::connectionStateChanged);
        device.setConnected(false);
        QCOMPARE(state.count(), 0);
        device.setConnectedState(AbstractDevice::AWAITING_CONNECTION);
        QCOMPARE(state.count(), 1);
        QCOMPARE(connected.count() + disconnected.count(), 0);
        device.setConnected(true);
        device.setConnected(true);
        QCOMPARE(connected.count(), 1);
        device.setConnected(false);
        device.setConnected(false);
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(state.count(), 3);
    }

    void namesAndDefaults()
    {
        PlainDevice device;
        device.setNames(QStringLiteral("public"), QString());
        QCOMPARE(device.privateName(), QStringLiteral("public"));
        device.setNames(QStringLiteral("public"), QStringLiteral("private"));
        QCOMPARE(device.privateName(), QStringLiteral("private"));
        QCOMPARE(device.name(), QStringLiteral("public"));
        QVERIFY(!device.hasAccelerometer());
        QCOMPARE(device.channelCount(), 0);
        QCOMPARE(device.samplingRate(), 0.0f);
        device.setReceiverId(QStringLiteral("r1"));
        QCOMPARE(device.receiverId(), QStringLiteral("r1"));
    }

    void dataRateFollowsTheClock()
    {
        FakeClock clock;
        PlainDevice device;
        QCOMPARE(device.dataRate(), 0.0f);
        device.emitSample({QList<float>(125)});
        clock.advance(1000);
        device.emitSample({QList<float>(125)});
        clock.advance(1000);
        device.emitSample({QList<float>(125)});
        QCOMPARE(device.dataRate(), 187.5f);
    }

    void accelerometerBlocks()
    {
        PlainDevice device;
        QSignalSpy spy(&device, &AbstractDevice::accelerometerDataReady);
        device.emitAccelerometerSample({});
        device.emitAccelerometerSample({{1.0f}});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
    }
};

QTEST_GUILESS_MAIN(TestAbstractDevice)
#include "tst_abstractdevice.moc"
