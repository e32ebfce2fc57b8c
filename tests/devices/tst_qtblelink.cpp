/*
 * Drives the Qt-based BLE link, built from a hand-made device description, on a host with no
 * adapter. Connecting must produce a non-empty error message and no connected signal. Every later
 * service query, read and write must then return false or empty.
 */
#include "kelvoraprotocol.h"
#include "qtblelink.h"

#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QTest>

// The production transport on a machine without a Bluetooth adapter: every request
// must end in an error or a refusal, never in a crash or a hang.
class TestQtBleLink : public QObject
{
    Q_OBJECT

    static QBluetoothDeviceInfo headsetInfo()
    {
        QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")),
                                  QStringLiteral("Kelvora-8 (AB12)"), 0);
        // Marks the hand-made description as a Bluetooth Low Energy device.
        info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
        return info;
    }

private slots:
    void failsCleanlyWithoutAdapter()
    {
        QtBleLink link(headsetInfo());
        QCOMPARE(link.remoteName(), QStringLiteral("Kelvora-8 (AB12)"));
        QSignalSpy errors(&link, &BleLink::errorOccurred);
        QSignalSpy connected(&link, &BleLink::connected);
        link.connectToDevice();
        // The error arrives asynchronously, so QTRY_VERIFY keeps the event loop running until the
        // spy catches one or its default timeout passes.
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY(!errors.first().first().toString().isEmpty());
        QCOMPARE(connected.count(), 0);

        namespace P = KelvoraProtocol;
        QVERIFY(link.services().isEmpty());
        QVERIFY(!link.discoverServiceDetails(P::dataService()));
        QVERIFY(!link.hasCharacteristic(P::dataService(), P::controlCharacteristic()));
        QVERIFY(!link.hasDescriptor(P::dataService(), P::dataCharacteristic(), P::notifyDescriptor()));
        QVERIFY(!link.readCharacteristic(P::batteryService(), P::batteryLevelCharacteristic()));
        QVERIFY(!link.writeCharacteristic(P::dataService(), P::controlCharacteristic(), P::stopCommand()));
        QVERIFY(!link.writeDescriptor(P::dataService(), P::dataCharacteristic(), P::notifyDescriptor(),
                                      P::notificationsOff()));
        link.disconnectFromDevice();
        link.discoverServices();
        // Lets any signals queued by the two calls above be delivered before the link is
        // destroyed.
        QTest::qWait(20);
    }
};

QTEST_GUILESS_MAIN(TestQtBleLink)
#include "tst_qtblelink.moc"
