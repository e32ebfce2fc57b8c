/*
 * Checks how SampleSettings and KelvoraSettings turn into XML and back, and how a settings object
 * bound to a file behaves when that file is missing, malformed or cannot be written. File tests
 * work in their own subfolders of one QTemporaryDir made for the whole run, while golden files
 * come from the folder named by KV_SOURCE_DIR. Reading tests go through the meta-descriptor's
 * string loaders. File tests construct a settings object with a path and watch its saved, reloaded
 * and propertyChanged signals. goldenDefaultFiles points the shared settingsFilePath at the
 * temporary folder and must clear it afterwards so later tests do not write there.
 */
#include "fixtures.h"
#include "globalconsole.h"
#include "kelvorasettings.h"
#include "metadescriptor.h"
#include "settingsfilepath.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// With KV_SOURCE_DIR unset the path would start at the filesystem root, which is why
// goldenDefaultFiles checks the variable before using this.
QString goldenPath(const QString& name)
{
    return qEnvironmentVariable("KV_SOURCE_DIR") + QStringLiteral("/tests/settings/golden/") + name;
}

// Prepends the XML declaration, so the rows below differ only in their body.
QByteArray document(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?>\n" + body;
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        // Test mode sends QStandardPaths lookups to test locations, so no run touches real user
        // folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
    }

    // Sets every kind of field to a value that is easy to get wrong as text, saves with secrets
    // kept, checks exact lines of the output, then loads it into a second object.
    void roundTripOfEveryType()
    {
        SampleSettings source;
        source.setFlag(false);
        source.setCount(1001);
        source.setGain(0.1f);
        source.setWindow(10.0 / 3.0);
        // Markup characters, a tab and a non-Latin letter must survive escaping and UTF-8.
        source.setName(QStringLiteral("<a & \"b\">\tи"));
        source.setSpeed(SampleSettings::Fast);
        source.setToken(QString());
        source.m_origin = QPointF(1.5, 2.25);
        source.m_corner = QPoint(-3, 4);
        source.m_extent = QSize(640, 480);
        // Nine bytes including zeros and high bytes, so the blob encoding must carry binary data,
        // not just text.
        source.m_blob = QByteArray("\x00\x01\xfe\xff text", 9);
        // 200 shows the unsigned byte is written unsigned, and -5 that the signed char is written
        // signed.
        source.m_byte = 200;
        source.m_letter = -5;
        // The file's form, which keeps the secret Token.
        const QString xml = source.metaDescriptor()->saveAsXmlString(AbstractMetaDescriptor::Secrets::Keep);

        // Child lines are indented four spaces; 0.1f must come out as 0.1, not as the longer
        // decimal the float actually holds.
        QVERIFY2(xml.contains(QLatin1String("    <Gain>0.1</Gain>\n")), qPrintable(xml));
        // Points and sizes are written as two numbers joined by a semicolon, the separator
        // splitToDoublePair is given below.
        QVERIFY2(xml.contains(QLatin1String("    <Origin>1.5;2.25</Origin>\n")), qPrintable(xml));
        QVERIFY2(xml.contains(QLatin1String("    <Corner>-3;4</Corner>\n")), qPrintable(xml));
        QVERIFY2(xml.contains(QLatin1String("    <Extent>640;480</Extent>\n")), qPrintable(xml));
        QVERIFY2(xml.contains(QLatin1String("    <Byte>200</Byte>\n")), qPrintable(xml));
        QVERIFY2(xml.contains(QLatin1String("    <Letter>-5</Letter>\n")), qPrintable(xml));
        // Enumerations are written by key name, not by number.
        QVERIFY2(xml.contains(QLatin1String("    <Speed>Fast</Speed>\n")), qPrintable(xml));
        QVERIFY2(xml.contains(QLatin1String("    <Token></Token>\n")), qPrintable(xml));
        // Transient is not editable and must not appear in the file at all.
        QVERIFY2(!xml.contains(QLatin1String("Transient")), qPrintable(xml));
        QVERIFY(xml.startsWith(QLatin1String("<?xml version=\"1.0\"?>\n<SampleSettings>\n    <Flag>false</Flag>\n")));
        QVERIFY(xml.endsWith(QLatin1String("</SampleSettings>\n")));

        SampleSettings target;
        // Starting from a non-empty Token shows that the empty element overwrites it rather than
        // being skipped.
        target.setToken(QStringLiteral("not empty"));
        QVERIFY(target.loadFromXMLString(xml));
        QCOMPARE(target.getFlag(), false);
        QCOMPARE(target.getCount(), 1001);
        QCOMPARE(target.getGain(), 0.1f);
        // 10.0 / 3.0 has no short decimal form, so equality shows the double is written with
        // enough digits to read back the same value.
        QCOMPARE(target.getWindow(), 10.0 / 3.0);
        QCOMPARE(target.getName(), source.getName());
        QCOMPARE(target.getSpeed(), SampleSettings::Fast);
        QCOMPARE(target.getToken(), QString());
        QCOMPARE(target.m_origin, QPointF(1.5, 2.25));
        QCOMPARE(target.m_corner, QPoint(-3, 4));
        QCOMPARE(target.m_extent, QSize(640, 480));
        QCOMPARE(target.m_blob, source.m_blob);
        QCOMPARE(target.m_byte, uchar(200));
        QCOMPARE(target.m_letter, char(-5));
    }

    void goldenDefaultFiles()
    {
        if (qEnvironmentVariableIsEmpty("KV_SOURCE_DIR"))
            QSKIP("KV_SOURCE_DIR (the source folder, which holds the golden files) is not set");
        // KelvoraSettings reads and writes through settingsFilePath; the golden subfolder is
        // fresh, so reload finds no file and keeps the defaults.
        settingsFilePath = dir.filePath(QStringLiteral("golden/Settings.xml"));
        KelvoraSettings settings;
        QVERIFY(settings.reload());
        QVERIFY(settings.save());
        // The virtual-device settings are saved as their own file in the same folder and compared
        // below.
        QVERIFY(settings.virtualDevicesSettings()->save());
        QCOMPARE(readText(settingsFilePath), readText(goldenPath(QStringLiteral("Settings.xml"))));
        QCOMPARE(readText(dir.filePath(QStringLiteral("golden/VirtualDevices.xml"))),
                 readText(goldenPath(QStringLiteral("VirtualDevices.xml"))));
        // Cleared so later tests that build KelvoraSettings do not use this folder.
        settingsFilePath.clear();
    }

    // Each row gives a document, whether the loader calls it well formed, and the Count, Name and
    // Origin it should leave; 4 and "O1,O2" are the defaults, kept when a row does not set them.
    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("wellFormed");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPointF>("origin");

        // The root's name is not checked, and known elements are found even inside an unknown
        // wrapper.
        QTest::newRow("root of another name")
            << document("<Other>\n<Count>7</Count>\n</Other>\n") << true << 7 << "O1,O2" << QPointF();
        QTest::newRow("nested in an unknown wrapper")
            << document("<SampleSettings><Wrap><Count>7</Count></Wrap></SampleSettings>") << true << 7 << "O1,O2" << QPointF();
        // Lowercase count is not the Count element, so the default 4 stays.
        QTest::newRow("element names are case-sensitive")
            << document("<SampleSettings><count>7</count></SampleSettings>") << true << 4 << "O1,O2" << QPointF();
        QTest::newRow("later duplicate wins")
            << document("<SampleSettings><Count>7</Count><Count>9</Count></SampleSettings>") << true << 9 << "O1,O2" << QPointF();
        QTest::newRow("not editable is ignored")
            << document("<SampleSettings><Transient>3</Transient><Count>7</Count></SampleSettings>") << true << 7 << "O1,O2" << QPointF();
        // A value that fails to parse is skipped, Count keeps 4, and reading goes on to set Name.
        QTest::newRow("letters in a number")
            << document("<SampleSettings><Count>many</Count><Name>x</Name></SampleSettings>") << true << 4 << "x" << QPointF();
        // A point with one number still overwrites Origin, with (0, 0), rather than keeping what
        // was there.
        QTest::newRow("point with one number")
            << document("<SampleSettings><Origin>5</Origin></SampleSettings>") << true << 4 << "O1,O2" << QPointF(0, 0);
        // An empty element sets the text to empty rather than leaving the default.
        QTest::newRow("empty text")
            << document("<SampleSettings><Name></Name></SampleSettings>") << true << 4 << "" << QPointF();
        // The loader returns false, but elements read before the break keep their values: Count
        // becomes 7 while the half-written Name is dropped.
        QTest::newRow("truncated keeps what came before")
            << document("<SampleSettings><Count>7</Count><Name>x</Na") << false << 7 << "O1,O2" << QPointF();
    }

    void readingRules()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, wellFormed);
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(QPointF, origin);
        SampleSettings settings;
        settings.m_origin = QPointF(8, 8);
        // Rows without an Origin element expect the starting (8, 8) to survive, so their origin
        // column is not used.
        const bool pointGiven = xml.contains("<Origin>");
        QCOMPARE(settings.metaDescriptor()->loadFromXmlString(QString::fromUtf8(xml)), wellFormed);
        QCOMPARE(settings.getCount(), count);
        QCOMPARE(settings.getName(), name);
        QCOMPARE(settings.m_origin, pointGiven ? origin : QPointF(8, 8));
    }

    void unknownEnumerationKeyLeavesSetting()
    {
        SampleSettings settings;
        // Warp names no key; Speed keeps its default Slow, the load still succeeds and Count after
        // it is still read.
        QVERIFY(settings.metaDescriptor()->loadFromXmlString(
            QStringLiteral("<SampleSettings><Speed>Warp</Speed><Count>6</Count></SampleSettings>")));
        QCOMPARE(settings.getSpeed(), SampleSettings::Slow);
        QCOMPARE(settings.getCount(), 6);
    }

    // What a settings object does with the file it is bound to.
    void malformedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        // reloaded is what reload() returns; false marks a file that is set aside.
        QTest::addColumn<bool>("reloaded");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");

        QTest::newRow("truncated") << document("<SampleSettings>\n    <Count>7</Count>\n    <Name>x</Na") << false << 7 << "O1,O2";
        QTest::newRow("not XML") << QByteArray("Count=7\n") << false << 4 << "O1,O2";
        // Text after the first root makes the document malformed, yet the Count read inside the
        // first root is kept.
        QTest::newRow("two roots") << document("<A><Count>7</Count></A><B/>") << false << 7 << "O1,O2";
        // Another root name is accepted, as in readingRules.
        QTest::newRow("wrong root") << document("<KelvoraSettings><Count>7</Count></KelvoraSettings>") << true << 7 << "O1,O2";
        QTest::newRow("wrong case") << document("<SampleSettings><COUNT>7</COUNT><name>x</name></SampleSettings>") << true << 4 << "O1,O2";
        QTest::newRow("duplicate elements") << document("<SampleSettings><Name>a</Name><Name>b</Name></SampleSettings>") << true << 4 << "b";
        // Whitespace only is treated as no file: reload succeeds and nothing is set aside.
        QTest::newRow("empty file is like a missing one") << QByteArray("  \n") << true << 4 << "O1,O2";
    }

    void malformedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, reloaded);
        QFETCH(int, count);
        QFETCH(QString, name);
        // Each row gets its own file named after its data tag, so set-aside copies from earlier
        // rows are not counted again.
        const QString path = dir.filePath(QStringLiteral("malformed/%1.xml").arg(QTest::currentDataTag()));
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeText(path, content);

        SampleSettings settings(path);
        // Attached before reload so the save that follows a failed read is counted.
        QSignalSpy saved(&settings, &OvSettings::saved);
        QCOMPARE(settings.reload(), reloaded);
        QCOMPARE(settings.getCount(), count);
        QCOMPARE(settings.getName(), name);
        // No row sets Flag, so it is still the default true, and setFlag(false) below is a real
        // change that triggers a save.
        QCOMPARE(settings.getFlag(), true);

        // A file that could not be read is kept beside, byte for byte, and the
        // settings save again (at once, and after every change).
        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")});
        QCOMPARE(aside.size(), reloaded ? 0 : 1);
        if (!reloaded) {
            QCOMPARE(readText(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first()).toUtf8(), content);
            QVERIFY(GlobalConsole::currentText().contains(QStringLiteral("could not be read; kept as")));
            QCOMPARE(saved.size(), 1);
            // The file was rewritten from what was read before the failure, for example Count 7
            // for the truncated row and 4 for the text that is not XML.
            QVERIFY(readText(path).contains(QStringLiteral("<Count>%1</Count>").arg(count)));
        }
        settings.setFlag(false);
        // Every change saves: one saved signal for the change, plus the earlier one after a failed
        // read.
        QCOMPARE(saved.size(), reloaded ? 1 : 2);
        QVERIFY(readText(path).contains(QLatin1String("<Flag>false</Flag>")));
        QVERIFY(settings.save());
    }

    void missingFileIsNotAnError()
    {
        SampleSettings settings(dir.filePath(QStringLiteral("absent/none.xml")));
        QSignalSpy reloaded(&settings, &OvSettings::reloaded);
        // A missing file counts as success and still emits reloaded once, leaving the defaults.
        QVERIFY(settings.reload());
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(settings.getCount(), 4);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("absent"))).isDir()); // folder made by binding
        // Reloading does not create the file.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("absent/none.xml"))));
    }

    void savedFileIsOwnerOnly()
    {
        const QString path = dir.filePath(QStringLiteral("mode/settings.xml"));
        SampleSettings settings(path);
        // setCount saves by itself, so the file exists without a save() call.
        settings.setCount(8);
        // Masking with 0x7777 keeps the owner, user, group and other permission nibbles Qt
        // reports; only read and write for the owner may be set, nothing for group, others or
        // execution.
        QCOMPARE(QFile::permissions(path) & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    // Three ways the file cannot be created: a plain file where its folder should be, a folder at
    // the file's own path, and a folder without write permission.
    void failedWriteIsReported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("folder is a file") << QStringLiteral("blocker/Settings.xml");
        QTest::newRow("path is a folder") << QStringLiteral("afolder");
        QTest::newRow("read-only folder") << QStringLiteral("readonly/Settings.xml");
    }

    void failedWriteIsReported()
    {
        QFETCH(QString, path);
        // All three obstacles are made on every row; writeText and mkpath rewrite or keep what the
        // previous row left.
        writeText(dir.filePath(QStringLiteral("blocker")), "x");
        QDir().mkpath(dir.filePath(QStringLiteral("afolder")));
        QDir().mkpath(dir.filePath(QStringLiteral("readonly")));
        const auto readable = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Group and other lose write on the temporary folder too, so the unprivileged identity
        // used under root cannot create anything at its top level either.
        QFile::setPermissions(dir.path(), readable | QFileDevice::WriteOwner);
        QFile::setPermissions(dir.filePath(QStringLiteral("readonly")), readable);

        SampleSettings settings(dir.filePath(path));
        QSignalSpy saved(&settings, &OvSettings::saved);
        QSignalSpy changed(&settings, &OvSettings::propertyChanged);
        // Root ignores folder permissions; an unprivileged file-system identity
        // on this thread does not.
        const bool root = geteuid() == 0;
        if (root)
            setfsuid(65534);
        // The change is still announced once although the save behind it fails.
        settings.setCount(5);
        const bool savedAgain = settings.save();
        if (root)
            setfsuid(0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(saved.size(), 0);
        QVERIFY(!savedAgain);
        QVERIFY(!QFileInfo(dir.filePath(path)).isFile());
        QFile::setPermissions(dir.filePath(QStringLiteral("readonly")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void splitToDoublePair()
    {
        double a = 7;
        double b = 7;
        // A single number is rejected and leaves the outputs untouched, so a stays 7.
        QVERIFY(!AbstractMetaDescriptor::splitToDoublePair(QStringLiteral("1"), &a, &b, QStringLiteral(";")));
        QCOMPARE(a, 7.0);
        // 1.5;x;3 is accepted: the first part gives 1.5, the unparseable x gives 0, and the extra
        // third part does not make it fail.
        QVERIFY(AbstractMetaDescriptor::splitToDoublePair(QStringLiteral("1.5;x;3"), &a, &b, QStringLiteral(";")));
        QCOMPARE(a, 1.5);
        QCOMPARE(b, 0.0);
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
