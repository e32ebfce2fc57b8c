/*
 * Tests KelvoraSettings and the VirtualDevicesSettings it owns. The tests cover value limits and
 * text-to-value coercion, refusal of enum values that have no key, and reset signalling. They also
 * cover the published capability JSON, file placement and persistence across instances, the
 * scrambler key's life, and the marking, export exclusion and file permissions of secret and
 * write-protected settings. Each test calls useFreshFolder before building any settings object,
 * because the global settingsFilePath it sets is what a newly constructed KelvoraSettings binds
 * to. cleanup clears that path, so no test inherits another's folder.
 */
#include "fixtures.h"
#include "kelvorasettings.h"
#include "metadescription.h"
#include "settingsfilepath.h"
#include "textscrambler.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Searches the full list, hidden entries included (true). A missing name yields an empty object,
// so a later value() compares as an empty string instead of failing any other way.
QJsonObject capabilityOf(OvSettings& settings, const QString& name)
{
    for (const QJsonValue& v : settings.getAllCapabilitiesJson(true)) {
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            return v.toObject();
    }
    return {};
}

} // namespace

class TestKelvoraSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Counts upward so each call gets a new subfolder (app1, app2, …) inside the one temporary
    // directory, which is deleted when the test object is destroyed.
    int folderIndex = 0;

    // Every test gets a folder of its own for Settings.xml and VirtualDevices.xml.
    QString useFreshFolder()
    {
        // The folder itself is not created here; constructing KelvoraSettings creates it (see
        // constructionLoadsVirtualDevicesAtOnce).
        const QString folder = dir.filePath(QStringLiteral("app%1").arg(++folderIndex));
        // Settings objects built after this bind to Settings.xml here and keep VirtualDevices.xml
        // in the same folder.
        settingsFilePath = folder + QStringLiteral("/Settings.xml");
        return folder;
    }

private slots:
    void initTestCase()
    {
        // Test mode redirects QStandardPaths locations to test folders, which
        // withoutPathFilesGoToLocalDataFolder relies on.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
    }

    void cleanup()
    {
        // Leaves the path empty, so a test that never calls useFreshFolder gets the default
        // location.
        settingsFilePath.clear();
    }

    // Text values go through setTextValue and all other values through setValue; accepted is the
    // setter's result and stored is the text read back afterwards. For example, LPF 2000 is
    // accepted but clamped to 1000, a NaN double ends up at HPF's minimum 0, and "nan" as text is
    // refused, leaving LPF at 40. Language 0 maps to en_US, while 5 is refused and ru_RU stays.
    void limits_data()
    {
        QTest::addColumn<bool>("virtualDevices");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("stored");

        QTest::newRow("above maximum") << false << "LPF" << QVariant(2000) << true << "1000";
        QTest::newRow("below minimum") << false << "BSF2" << QVariant(-5) << true << "0";
        QTest::newRow("NaN becomes the minimum") << false << "HPF" << QVariant(std::nan("")) << true << "0";
        QTest::newRow("NaN as text is refused") << false << "LPF" << QVariant(QStringLiteral("nan")) << false << "40";
        QTest::newRow("order may reach 1001") << false << "HPFOrder" << QVariant(1001) << true << "1001";
        QTest::newRow("device slots") << false << "MultipleDevices" << QVariant(7) << true << "4";
        QTest::newRow("mental states") << false << "MentalStatesMax" << QVariant(1) << true << "2";
        QTest::newRow("memory budget") << false << "MemoryBudgetPercent" << QVariant(95) << true << "90";
        QTest::newRow("overlap") << false << "SpectrumWindowOverlapSeconds" << QVariant(0) << true << "0.1";
        QTest::newRow("hamming") << false << "SpectrumHammingWindowPercent" << QVariant(75) << true << "50";
        QTest::newRow("threshold") << false << "MeditationLowThreshold2" << QVariant(150.0) << true << "100";
        QTest::newRow("threshold by lower-case name") << false << "meditationlowthreshold2" << QVariant(5) << true << "5";
        QTest::newRow("number as text") << false << "VisualYScale" << QVariant(QStringLiteral("0.05")) << true << "0.1";
        QTest::newRow("letters for a number") << false << "LPFOrder" << QVariant(QStringLiteral("eight")) << false << "4";
        QTest::newRow("language by key") << false << "Language" << QVariant(QStringLiteral("en_US")) << true << "en_US";
        QTest::newRow("language by number") << false << "Language" << QVariant(0) << true << "en_US";
        QTest::newRow("unknown language number") << false << "Language" << QVariant(5) << false << "ru_RU";
        QTest::newRow("unknown language key") << false << "Language" << QVariant(QStringLiteral("de_DE")) << false << "ru_RU";
        QTest::newRow("generator rate") << true << "GeneratorSamplingRate" << QVariant(5) << true << "10";
        QTest::newRow("signal type") << true << "SignalType" << QVariant(QStringLiteral("ECG")) << true << "ECG";
        QTest::newRow("unknown signal type") << true << "SignalType" << QVariant(QStringLiteral("Warp")) << false << "Random";
        QTest::newRow("any text") << true << "GeneratorChannelNames" << QVariant(QString()) << true << "";
    }

    void limits()
    {
        QFETCH(bool, virtualDevices);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QFETCH(QString, stored);
        // A fresh folder means no file yet, so every setting starts from its default before the
        // write.
        const QString folder = useFreshFolder();
        KelvoraSettings settings;
        // The cast gives both branches of the conditional the common type OvSettings*.
        OvSettings* target = virtualDevices ? static_cast<OvSettings*>(settings.virtualDevicesSettings()) : &settings;
        QVERIFY(target->reload());
        // Dispatches on the variant's stored type, so "0.05" is parsed as text while 0 and NaN
        // arrive as numbers.
        const bool written = value.metaType().id() == QMetaType::QString
            ? target->setTextValue(name, value.toString())
            : target->setValue(name, value);
        QCOMPARE(written, accepted);
        // The lookup accepts any letter case ("meditationlowthreshold2"); the declared name it
        // returns is used both for reading back and for the XML tag.
        const QString exact = target->getPropertyByName(name)->name;
        QCOMPARE(target->getTextValue(exact), stored);
        // What was stored is what the file holds.
        const QString file = folder + (virtualDevices ? QStringLiteral("/VirtualDevices.xml") : QStringLiteral("/Settings.xml"));
        // Checked only when the file exists; when it does, the element must hold exactly the
        // stored text, e.g. <LPF>1000</LPF>.
        if (QFile::exists(file))
            QVERIFY(readText(file).contains(QStringLiteral("<%1>%2</%1>").arg(exact, stored)));
    }

    // Values cast from numbers that have no enum key must change nothing: no signal is emitted and
    // the defaults ru_RU and Random stay.
    void enumSetterRefusesValueWithoutKey()
    {
        useFreshFolder();
        KelvoraSettings settings;
        QSignalSpy spy(&settings, &BaseKelvoraSettings::changedLanguage);
        settings.setLanguage(BaseKelvoraSettings::KelvoraLanguage(5));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(settings.getLanguage(), BaseKelvoraSettings::ru_RU);
        settings.virtualDevicesSettings()->setSignalType(GeneratorType(9));
        QCOMPARE(settings.virtualDevicesSettings()->getSignalType(), KvGenerator::Random);
    }

    // Resetting a setting that already holds its default emits nothing and saves nothing. After
    // setHPF(3), a reset restores 2 and emits changedHPF(2), one propertyChanged("HPF") and one
    // saved.
    void resetNotifiesOnlyOnChange()
    {
        const QString folder = useFreshFolder();
        KelvoraSettings settings;
        QVERIFY(settings.reload());
        QSignalSpy hpf(&settings, &BaseKelvoraSettings::changedHPF);
        QSignalSpy changed(&settings, &OvSettings::propertyChanged);
        QSignalSpy saved(&settings, &OvSettings::saved);
        settings.resetHPF();
        QCOMPARE(hpf.size(), 0);
        QCOMPARE(saved.size(), 0);

        // This set also emits and saves, so the spies are cleared to count only the reset that
        // follows.
        settings.setHPF(3);
        hpf.clear();
        changed.clear();
        saved.clear();
        settings.resetHPF();
        QCOMPARE(settings.getHPF(), 2.0f);
        QCOMPARE(hpf.size(), 1);
        QCOMPARE(hpf.at(0).at(0).toFloat(), 2.0f);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("HPF"));
        QCOMPARE(saved.size(), 1);
        QVERIFY(readText(folder + QStringLiteral("/Settings.xml")).contains(QLatin1String("<HPF>2</HPF>")));
    }

    void capabilityDescription()
    {
        useFreshFolder();
        KelvoraSettings settings;
        const QJsonArray visible = settings.getAllCapabilitiesJson(false);
        // Without hidden entries 45 remain, ordered from Language to MemoryBudgetPercent.
        QCOMPARE(visible.size(), 45);
        QCOMPARE(visible.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Language"));
        QCOMPARE(visible.last().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("MemoryBudgetPercent"));
        QCOMPARE(settings.getAllCapabilitiesJson(true).size(), 72); // all but the three secrets
        QCOMPARE(settings.virtualDevicesSettings()->getAllCapabilitiesJson(false).size(), 10);

        const QJsonObject hpf = capabilityOf(settings, QStringLiteral("HPF"));
        // The sort is case-sensitive, so the upper-case keys Description, Precision and
        // Suggestions come before the lower-case ones; "Description" and "description" are two
        // separate keys.
        QStringList keys = hpf.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"Description", "Precision", "Suggestions", "category", "default", "description",
                                    "max", "min", "name", "step", "suffix", "type", "value", "visibleBound"}));
        QCOMPARE(hpf.value(QStringLiteral("type")).toString(), QStringLiteral("float"));
        QCOMPARE(hpf.value(QStringLiteral("value")).toDouble(), 2.0);
        // value is a JSON number while default is text, and that text is compared exactly: "2"
        // here, but "4.0" for SpectrumWindowSizeSeconds below.
        QCOMPARE(hpf.value(QStringLiteral("default")).toString(), QStringLiteral("2"));
        QCOMPARE(hpf.value(QStringLiteral("min")).toDouble(), 0.0);
        QCOMPARE(hpf.value(QStringLiteral("max")).toDouble(), 1000.0);
        QCOMPARE(hpf.value(QStringLiteral("step")).toDouble(), 0.1);
        QCOMPARE(hpf.value(QStringLiteral("category")).toString(), QStringLiteral("2.DataProcessing"));
        QCOMPARE(hpf.value(QStringLiteral("Suggestions")).toString(), QStringLiteral("0, 0.1, 0.5, 1, 2, 4, 100, 1000"));
        QCOMPARE(hpf.value(QStringLiteral("suffix")).toString(), QStringLiteral("Hz"));
        QCOMPARE(hpf.value(QStringLiteral("visibleBound")).toString(), QStringLiteral("AdvancedSettings:true"));

        QCOMPARE(capabilityOf(settings, QStringLiteral("StartDeviceSearchOnStartup")).value(QStringLiteral("visibleBound")).toString(),
                 QStringLiteral("ServiceAppMode:false"));
        // Several conditions appear in one visibleBound, joined by ';'.
        QCOMPARE(capabilityOf(settings, QStringLiteral("MultipleDevices")).value(QStringLiteral("visibleBound")).toString(),
                 QStringLiteral("AdvancedSettings:true;AllowMultipleDevices:true"));
        const QJsonObject language = capabilityOf(settings, QStringLiteral("Language"));
        QCOMPARE(language.value(QStringLiteral("default")).toString(), QStringLiteral("ru_RU"));
        QCOMPARE(language.value(QStringLiteral("hideDefault")), QJsonValue(true));
        QCOMPARE(language.value(QStringLiteral("enum")).toArray(), (QJsonArray{"en_US", "ru_RU"}));
        QCOMPARE(capabilityOf(settings, QStringLiteral("SpectrumWindowSizeSeconds")).value(QStringLiteral("default")).toString(),
                 QStringLiteral("4.0"));
    }

    // Defaults are compared as their exact published text, so "60.0" and "0.0" must keep their
    // decimal point.
    void virtualDeviceDefaultsAsPublished()
    {
        useFreshFolder();
        KelvoraSettings settings;
        VirtualDevicesSettings& v = *settings.virtualDevicesSettings();
        const QList<QPair<QString, QString>> defaults{{"GeneratorECGbpm", "60.0"}, {"GeneratorECGHRV", "0.1"},
                                                      {"GeneratorBaseFrequency", "10.0"}, {"GeneratorSecondFrequency", "2.0"},
                                                      {"GeneratorAmplitude", "250.0"}, {"GeneratorFrequencyIncrement", "0.0"},
                                                      {"SignalType", "Random"}, {"GeneratorChannelNames", "O1,T3,Fp1,Fp2,T4,O2"}};
        for (const auto& [name, text] : defaults)
            QCOMPARE(capabilityOf(v, name).value(QStringLiteral("default")).toString(), text);
        const QJsonObject amplitude = capabilityOf(v, QStringLiteral("GeneratorAmplitude"));
        QCOMPARE(amplitude.value(QStringLiteral("suffix")).toString(), QStringLiteral("µV"));
        QCOMPARE(amplitude.value(QStringLiteral("prefix")).toString(), QStringLiteral("±"));
        // Alternative values for one condition are joined by '|'.
        QCOMPARE(capabilityOf(v, QStringLiteral("GeneratorSecondFrequency")).value(QStringLiteral("visibleBound")).toString(),
                 QStringLiteral("SignalType:DoubleSine|ModulatedSine"));
        QCOMPARE(capabilityOf(v, QStringLiteral("EDFPath")).value(QStringLiteral("pickExtensions")).toString(),
                 QStringLiteral("*.edf *.bdf"));
        QCOMPARE(capabilityOf(v, QStringLiteral("IsEnabled")).value(QStringLiteral("hidden")), QJsonValue(true));
    }

    // The inner scope destroys the first instance after its changes; the second must see them
    // straight after construction, with no reload call, in the same folder.
    void constructionLoadsVirtualDevicesAtOnce()
    {
        const QString folder = useFreshFolder();
        QVERIFY(!QDir(folder).exists());
        {
            KelvoraSettings first;
            QVERIFY(QDir(folder).exists()); // made by binding the settings file
            first.virtualDevicesSettings()->setIsEnabled(true);
            first.virtualDevicesSettings()->setGeneratorSamplingRate(250);
        }
        KelvoraSettings second;
        QVERIFY(second.virtualDevicesSettings()->getIsEnabled());
        QCOMPARE(second.virtualDevicesSettings()->getGeneratorSamplingRate(), 250);
        QCOMPARE(second.virtualDevicesSettings()->getFilepath(), folder + QStringLiteral("/VirtualDevices.xml"));
    }

    void virtualDeviceChangesAreAnnounced()
    {
        useFreshFolder();
        KelvoraSettings settings;
        // The spy is attached to the owned VirtualDevicesSettings object itself, not to the parent
        // KelvoraSettings.
        QSignalSpy spy(settings.virtualDevicesSettings(), &AbstractSettings::propertyChanged);
        settings.virtualDevicesSettings()->setGeneratorChannelNames(QStringLiteral("Cz"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("GeneratorChannelNames"));
    }

    // With no settingsFilePath, files go to AppLocalDataLocation; pointing HOME at a temporary
    // directory keeps that location inside it, which the startsWith check confirms.
    // VirtualDevices.xml must land in the same folder, and a change must create Settings.xml.
    void withoutPathFilesGoToLocalDataFolder()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        settingsFilePath.clear();
        {
            KelvoraSettings settings;
            const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                + QStringLiteral("/Settings.xml");
            QVERIFY2(expected.startsWith(home.path()), qPrintable(expected));
            QCOMPARE(settings.getFilepath(), expected);
            QCOMPARE(QFileInfo(settings.virtualDevicesSettings()->getFilepath()).absolutePath(),
                     QFileInfo(expected).absolutePath());
            settings.setHPF(5);
            QVERIFY(QFile::exists(expected));
        }
        qputenv("HOME", oldHome);
    }

    // The key is made on the first scramblerKey() call: before that its text is empty, and after
    // it the text is 16 characters and repeated calls return the same non-zero number.
    // loadDefaults keeps the key, the key is written to the file, and a new instance in the same
    // folder must read it back and decrypt Hashed. A different folder gets a different key.
    void scramblerKeyIsMadeOnceAndKept()
    {
        const QString folder = useFreshFolder();
        quint64 key = 0;
        QString scrambled;
        {
            KelvoraSettings settings;
            QVERIFY(settings.reload());
            QVERIFY(settings.getScramblerKey().isEmpty());
            key = settings.scramblerKey();
            QVERIFY(key != 0);
            QCOMPARE(settings.getScramblerKey().size(), 16);
            QCOMPARE(settings.scramblerKey(), key);
            TextScrambler scrambler(key);
            scrambled = scrambler.encryptToString(QStringLiteral(R"({"users":[]})"));
            // The lower-case name "hashed" is accepted here, and the value is read back below as
            // "Hashed".
            QVERIFY(settings.setValue(QStringLiteral("hashed"), scrambled));
            // Resetting everything keeps the key, so the user list stays readable.
            settings.loadDefaults();
            QCOMPARE(settings.scramblerKey(), key);
            // Stored again after loadDefaults, so the file written on destruction holds the
            // scrambled list.
            settings.setHashed(scrambled);
        }
        QVERIFY(readText(folder + QStringLiteral("/Settings.xml")).contains(QLatin1String("<ScramblerKey>")));
        KelvoraSettings again;
        QVERIFY(again.reload());
        QCOMPARE(again.scramblerKey(), key);
        TextScrambler scrambler(again.scramblerKey());
        QCOMPARE(scrambler.decryptToString(again.getValue(QStringLiteral("Hashed")).toString()),
                 QStringLiteral(R"({"users":[]})"));

        useFreshFolder();
        KelvoraSettings elsewhere;
        QVERIFY(elsewhere.scramblerKey() != key);
    }

    // Names are matched without regard to case; a setting is marked secret, write-protected or
    // neither, and an unknown name is neither.
    void secretsAndProtectedSettingsAreMarked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("writeProtected");
        QTest::newRow("account data") << "Hashed" << true << false;
        QTest::newRow("scrambler key, other case") << "scramblerkey" << true << false;
        QTest::newRow("remote access token") << "RemoteAccessToken" << true << false;
        QTest::newRow("user identity") << "UserGuid" << false << true;
        QTest::newRow("cloud page address") << "TessarineServer" << false << true;
        QTest::newRow("cloud service address") << "CloudServiceUrl" << false << true;
        QTest::newRow("index scripts, other case") << "customalgorithms" << false << true;
        QTest::newRow("filter") << "HPF" << false << false;
        QTest::newRow("unknown") << "NoSuchSetting" << false << false;
    }

    void secretsAndProtectedSettingsAreMarked()
    {
        QFETCH(QString, name);
        QFETCH(bool, secret);
        QFETCH(bool, writeProtected);
        useFreshFolder();
        KelvoraSettings settings;
        QCOMPARE(settings.isSecret(name), secret);
        QCOMPARE(settings.isWriteProtected(name), writeProtected);
    }

    // Secrets must be written to Settings.xml yet be absent from every export: the XML and JSON
    // strings, the component list and the capability JSON. UserGuid must still appear, which shows
    // each export really holds settings.
    void secretsLeaveNoExport()
    {
        const QString folder = useFreshFolder();
        KelvoraSettings settings;
        // Creates the key, so there is a key value to look for in the exports.
        settings.scramblerKey(); // made and stored
        settings.setHashed(QStringLiteral("hashed-account-data"));
        const QString file = readText(folder + QStringLiteral("/Settings.xml"));
        QVERIFY(file.contains(QLatin1String("<Hashed>hashed-account-data</Hashed>")));
        QVERIFY(file.contains(QStringLiteral("<ScramblerKey>%1</ScramblerKey>").arg(settings.getScramblerKey())));
        QList<OvSettings*> list{&settings};
        for (const QString& text : {settings.saveToString(), settings.saveToJsonString(),
                                    OvSettings::writeComponentsToString(list),
                                    QString::fromUtf8(QJsonDocument(settings.getAllCapabilitiesJson(true)).toJson())}) {
            QVERIFY(text.contains(QLatin1String("UserGuid")));
            QVERIFY(!text.contains(QLatin1String("Hashed")));
            QVERIFY(!text.contains(QLatin1String("ScramblerKey")));
            QVERIFY(!text.contains(settings.getScramblerKey()));
        }
    }

    // After the first write, Settings.xml must be readable neither by its group nor by others, and
    // not writable by others.
    void settingsFileIsOwnerOnly()
    {
        const QString folder = useFreshFolder();
        KelvoraSettings settings;
        settings.setUserGuid(QStringLiteral("guid"));
        const auto mode = QFile::permissions(folder + QStringLiteral("/Settings.xml"));
        QVERIFY(!(mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestKelvoraSettings)
#include "tst_kelvorasettings.moc"
