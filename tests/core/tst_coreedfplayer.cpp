// The EDF player offered by a search and started like any virtual device.
#include "coretesthelpers.h"

#include "edfreader.h"
#include "edfwriter.h"
#include "virtualdevicessettings.h"

#include "globalconsole.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes three blocks, each with one ramp of samplesPerBlock values per channel name, so the file
// holds 3 × samplesPerBlock samples per channel; any earlier file at the path is removed first.
// Returns false if the writer could not open the file, otherwise the result of closing it.
bool writeEdf(const QString& path, const QList<QString>& names, double rate = 100, int samplesPerBlock = 100)
{
    QFile::remove(path);
    EDFWriter w(path, names, rate, {}, {});
    if (!w.isFileOpen())
        return false;
    for (int i = 0; i < 3; ++i) {
        QList<QList<float>> block;
        for (qsizetype c = 0; c < names.size(); ++c)
            block.append(ramp(samplesPerBlock));
        w.writeData(block);
    }
    return w.close();
}

} // namespace

// QtTest runs the slots in declaration order, and each _data slot supplies the rows for the test
// of the same name.
class TestCoreEdfPlayer : public QObject
{
    Q_OBJECT
private slots:
    void playerOfferedAndReused();
    void pathsOutsideTheDataFolder_data();
    void pathsOutsideTheDataFolder();
    void nonWholeRateIsRecordedAtIt_data();
    void nonWholeRateIsRecordedAtIt();
};

// Checks that repeated searches reuse one player object, that its device info and rate come from
// the file, and that a changed or missing file changes or removes the offer.
void TestCoreEdfPlayer::playerOfferedAndReused()
{
    QTemporaryDir dir;
    QVERIFY(writeEdf(dir.filePath("a.edf"), {"X1", "X2"}));
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("");
    settings.setEDFPath(dir.filePath("a.edf"));
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.setVirtualDeviceSettings(&settings);
    // Every search offers the same player object again.
    for (int k = 0; k < 3; ++k)
        fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), 1);
    QCOMPARE(fx.core.getDeviceList().size(), 1);
    // findChildren counts the core's QObject children, so a second player created with the core as
    // parent would show up here even if the device list held only one.
    QCOMPARE(fx.core.findChildren<AbstractDevice*>().size(), 1);
    const DeviceInfo d = fx.core.getFoundDevices().first();
    QCOMPARE(d.name, QStringLiteral("EDFVirtualDevice"));
    QCOMPARE(d.model, QStringLiteral("Virtual"));
    QCOMPARE(d.channels, (QList<QString>{"X1", "X2"}));
    QVERIFY(fx.core.startDevice(d, {}, -1));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), 100.0f);
    // value(0) yields an empty list while no channel exists, so the poll fails instead of indexing
    // out of range.
    QTRY_VERIFY(fx.core.getRawData().value(0).size() > 10);
    // A file that changed is read again (a relative name resolves in the data folder).
    QVERIFY(writeEdf(dir.filePath("a.edf"), {"Y1", "Y2", "Y3"}));
    settings.setEDFPath("a.edf");
    fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getFoundDevices().value(0).channels, (QList<QString>{"Y1", "Y2", "Y3"}));
    // A file without channels is not offered.
    settings.setEDFPath(dir.filePath("missing.edf"));
    fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), 0);
}

// DATA and OUTSIDE are replaced by real paths in the test. Only the rows that resolve inside the
// data folder expect an offer; the link row sits inside but points at the outside file.
void TestCoreEdfPlayer::pathsOutsideTheDataFolder_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("offered");
    QTest::newRow("relative inside") << "rec/a.edf" << true;
    QTest::newRow("absolute inside") << "DATA/rec/a.edf" << true;
    QTest::newRow("absolute outside") << "OUTSIDE/b.edf" << false;
    QTest::newRow("parent of the data folder") << "../outside/b.edf" << false;
    QTest::newRow("absolute path climbing out") << "DATA/../outside/b.edf" << false;
    QTest::newRow("link inside leading out") << "rec/link.edf" << false;
}

void TestCoreEdfPlayer::pathsOutsideTheDataFolder()
{
    QFETCH(QString, setting);
    QFETCH(bool, offered);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QString outside = dir.filePath("outside");
    // The inside file has one channel and the outside file has two, so the channel list shows
    // which file the player read.
    QVERIFY(QDir().mkpath(data + "/rec") && QDir().mkpath(outside));
    QVERIFY(writeEdf(data + "/rec/a.edf", {"X1"}));
    QVERIFY(writeEdf(outside + "/b.edf", {"S1", "S2"}));
    QVERIFY(QFile::link(outside + "/b.edf", data + "/rec/link.edf"));
    setting.replace("DATA", data).replace("OUTSIDE", outside);

    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("");
    settings.setEDFPath(setting);
    CoreFixture fx;
    fx.core.setDataFolder(data + "/");
    fx.core.setVirtualDeviceSettings(&settings);
    // Clears the console text, so the refusal message checked below can only come from this
    // search.
    GlobalConsole::Instance()->freeData();
    fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), offered ? 1 : 0);
    if (offered) {
        QCOMPARE(fx.core.getFoundDevices().first().channels, (QList<QString>{"X1"}));
    } else {
        QVERIFY(fx.core.getDeviceList().isEmpty());
        QVERIFY(GlobalConsole::currentText().contains("EDF player refused"));
    }
}

// Defines main for the test class; the two slots defined below it still run because they are
// declared in the class.
QTEST_GUILESS_MAIN(TestCoreEdfPlayer)
void TestCoreEdfPlayer::nonWholeRateIsRecordedAtIt_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("samples");         // per record of the recording
    QTest::addColumn<qint64>("duration");     // of a record, 100-ns units
    QTest::addColumn<QByteArray>("field");    // the header's record duration
    QTest::newRow("12.5 Hz") << 12.5 << 12 << qint64(9600000) << QByteArray("0.96    ");
    QTest::newRow("1000/7 Hz") << double(float(1000.0 / 7.0)) << 142 << qint64(9940000) << QByteArray("0.994   ");
}

void TestCoreEdfPlayer::nonWholeRateIsRecordedAtIt()
{
    // A file of an odd rate (records under a second): the player reports the rate
    // its header gives, and a recording of it keeps that rate, in the same records.
    QFETCH(double, rate);
    QFETCH(int, samples);
    QFETCH(qint64, duration);
    QFETCH(QByteArray, field);
    QTemporaryDir dir;
    // Blocks of twice a record's samples, so the file's blocks differ from the recording's
    // records.
    QVERIFY(writeEdf(dir.filePath("slow.edf"), {"X1"}, rate, 2 * samples));
    VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
    settings.setIsEnabled(true);
    settings.setGeneratorChannelNames("");
    settings.setEDFPath(dir.filePath("slow.edf"));
    CoreFixture fx;
    fx.core.setDataFolder(dir.path() + "/");
    fx.core.setVirtualDeviceSettings(&settings);
    fx.core.startDeviceSearch();
    QCOMPARE(fx.core.getDeviceCount(), 1);
    QVERIFY(fx.core.startDevice(fx.core.getFoundDevices().first(), {}, -1));
    QCOMPARE(fx.core.getCurrentDeviceFrequency(), float(rate));
    QVERIFY(fx.core.startRecord("played", true));
    QTRY_VERIFY_WITH_TIMEOUT(fx.core.currentRecordDuration() >= 4.0f, 20000);
    const QStringList files = fx.core.stopRecord();
    QVERIFY(files.contains(dir.filePath("played.edf")));

    EDFReader reader(dir.filePath("played.edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.samplingRate(), float(rate));
    // The recording must hold a whole number of records.
    QCOMPARE(reader.lengthSamples() % unsigned(samples), 0u);
    // Example: 60 samples at 12.5 Hz are 5 records, and 5 × 9,600,000 / 1e7 = 4.8 s.
    QCOMPARE(reader.getSeconds(), double(qint64(reader.lengthSamples() / unsigned(samples)) * duration) / 1e7);
    QFile header(dir.filePath("played.edf"));
    QVERIFY(header.open(QIODevice::ReadOnly));
    // The EDF fixed header is 256 bytes, and bytes 244 to 251 hold the data record duration in
    // seconds as 8 ASCII characters.
    QCOMPARE(header.read(256).mid(244, 8), field);
}

#include "tst_coreedfplayer.moc"
