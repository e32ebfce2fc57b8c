// The EDF player offered by a search and started like any virtual device.
#include "coretesthelpers.h"

#include "edfwriter.h"
#include "virtualdevicessettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestCoreEdfPlayer : public QObject
{
    Q_OBJECT
private slots:
    void playerOfferedAndReused();
};

void TestCoreEdfPlayer::playerOfferedAndReused()
{
    QTemporaryDir dir;
    {
        EDFWriter w(dir.filePath("a.edf"), {"X1", "X2"}, 100, {}, {});
        QVERIFY(w.isFileOpen());
        for (int i = 0; i < 3; ++i)
            w.writeData(QList<QList<float>>{ramp(100), ramp(100)});
        QVERIFY(w.close());
    }
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("");
    settings.setEDFPath(dir.filePath("a.edf"));
    CoreFixture fx;
    fx.core.setVirtualDeviceSettings(&settings);
    // Every search offers the same player object again.
    for (int k = 0; k < 3; ++k)
        fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), 1);
    QCOMPARE(fx.core.getDeviceList().size(), 1);
    QCOMPARE(fx.core.findChildren<AbstractDevice*>().size(), 1);
    const DeviceInfo d = fx.core.getFoundDevices().first();
    QCOMPARE(d.name, QStringLiteral("EDFVirtualDevice"));
    QCOMPARE(d.model, QStringLiteral("Virtual"));
    QCOMPARE(d.channels, (QList<QString>{"X1", "X2"}));
    QVERIFY(fx.core.startDevice(d, {}, -1));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 100.0f);
    QTRY_VERIFY(fx.core.getRawData().value(0).size() > 10);
    // A file without channels is not offered.
    settings.setEDFPath(dir.filePath("missing.edf"));
    fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), 0);
}

QTEST_GUILESS_MAIN(TestCoreEdfPlayer)
#include "tst_coreedfplayer.moc"
