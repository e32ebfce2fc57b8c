/*
 * Tests the start-up work of KelvoraAppCommon: its fixed application identity, cloud URLs built
 * from the address in the environment, and preparing the data and local folders. It also covers
 * moving old settings files out of the documents folder, choosing the interface language from
 * Settings.xml, download progress messages, and the single-instance lock. main runs everything
 * under a fresh temporary HOME with the XDG variables removed, so QStandardPaths and the documents
 * folder resolve inside it. init wipes and recreates that HOME before each test. Tests that set
 * the global settingsFilePath through prepareFolders clear it before they end.
 */
#include "cloudaddress.h"
#include "kelvoraappcommon.h"
#include "kelvorasettings.h"
#include "languagecontext.h"
#include "settingsfilepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates any missing parent folders first. Returns true only if the file opened and every byte
// was written.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// A missing or unreadable file reads as an empty array, which fails any comparison with expected
// content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A minimal settings document holding a Language element plus one other setting, so a test can
// check both the language and that the rest of the file was read.
QByteArray settingsWithLanguage(const QByteArray& language)
{
    return "<?xml version=\"1.0\"?>\n<KelvoraSettings>\n    <Language>" + language
        + "</Language>\n    <FavoriteDevice>Kelvora-8 (A1)</FavoriteDevice>\n</KelvoraSettings>\n";
}

} // namespace

// Runs with a temporary HOME (set in main) and the cloud address given by
// the environment, as a test run of the program gets it.
class TestKelvoraAppCommon : public QObject
{
    Q_OBJECT

    QString m_home;
    // The language applied before any test ran. prepareFolders should fall back to it when the
    // settings file names no usable language.
    QString m_fallbackLanguage;

    // Expected data folder: Documents/Kelvora under the temporary HOME, with the trailing slash
    // that prepareFolders keeps.
    QString documents() const { return m_home + "/Documents/Kelvora/"; }
    QString local() const { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/"; }

private slots:
    void initTestCase()
    {
        m_home = qEnvironmentVariable("HOME");
        // init deletes HOME recursively, so this makes sure HOME is the temporary folder main
        // created.
        QVERIFY(m_home.contains("kvshell"));
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName("Kelvora");
        QVERIFY(local().startsWith(m_home));
        // The value returned by setLanguage is kept as the fallback. It must differ from ru_RU so
        // the Russian rows can tell a language chosen from the file apart from the fallback.
        m_fallbackLanguage = LanguageContext::setLanguage(LanguageContext::systemLanguage());
        QVERIFY(m_fallbackLanguage != QLatin1String("ru_RU"));
    }

    void init()
    {
        // Each test starts from an empty HOME, no settings path and English.
        QDir(m_home).removeRecursively();
        QDir().mkpath(m_home);
        settingsFilePath.clear();
        LanguageContext::setLanguage("en_US");
    }

    void identity()
    {
        // The name is changed first to show that the constructor sets it back to Kelvora.
        QCoreApplication::setApplicationName("other");
        KelvoraAppCommon common;
        QCOMPARE(KelvoraAppCommon::instance(), &common);
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Kelvora"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.2.0"));
        QCOMPARE(common.httpPort, 6336);
        // Construction alone leaves both folders empty; prepareFolders fills them in.
        QVERIFY(common.dataFolder.isEmpty() && common.localFolder.isEmpty());
        // The run's cloud address came from KELVORA_CLOUD_URL.
        QCOMPARE(KelvoraAppCommon::versionCheckUrl(), QStringLiteral("http://127.0.0.1:9/repo/downloads/version.php"));
        QCOMPARE(KelvoraAppCommon::updatesUrl(),
                 QStringLiteral("http://127.0.0.1:9/repo/http-updates/http-updates.php"));
        QCOMPARE(common.instanceLock.path(), local() + "Kelvora.lock");
    }

    void preparesFolders()
    {
        KelvoraAppCommon common(false);
        QVERIFY(common.prepareFolders());
        QCOMPARE(common.appName, QStringLiteral("Kelvora"));
        QCOMPARE(common.dataFolder, documents());
        QCOMPARE(common.localFolder, local());
        QCOMPARE(common.httpFolder, local() + "http");
        // prepareFolders also sets the global settingsFilePath to Settings.xml in the local
        // folder.
        QCOMPARE(settingsFilePath, local() + "Settings.xml");
        QVERIFY(QFileInfo(common.dataFolder).isDir());
        QVERIFY(QFileInfo(common.localFolder).isDir());
        // It also makes the data folder the current directory.
        QCOMPARE(QDir::current(), QDir(common.dataFolder));
        // With no settings file, prepareFolders applies the fallback language, replacing the en_US
        // set by init.
        QCOMPARE(LanguageContext::currentLanguage(), m_fallbackLanguage);
    }

    void movesOldSettings_data()
    {
        QTest::addColumn<bool>("inLocalAlready");
        QTest::newRow("only in the data folder: moved") << false;
        QTest::newRow("in both: neither touched") << true;
    }

    // The old files move only when the local folder lacks them. When both exist, both copies stay
    // and the local ones are used. The old http folder is removed in both cases, while other data
    // such as Montages is left alone.
    void movesOldSettings()
    {
        QFETCH(bool, inLocalAlready);
        QVERIFY(writeFile(documents() + "Settings.xml", settingsWithLanguage("ru_RU")));
        QVERIFY(writeFile(documents() + "VirtualDevices.xml", "<VirtualDevicesSettings/>\n"));
        QVERIFY(writeFile(documents() + "http/index.html", "old front end"));
        QVERIFY(writeFile(documents() + "Montages/mine.xml", "kept"));
        if (inLocalAlready) {
            QVERIFY(writeFile(local() + "Settings.xml", settingsWithLanguage("en_US")));
            QVERIFY(writeFile(local() + "VirtualDevices.xml", "<new/>\n"));
        }
        KelvoraAppCommon common(false);
        common.prepareFolders();

        QCOMPARE(QFile::exists(documents() + "Settings.xml"), inLocalAlready);
        QCOMPARE(QFile::exists(documents() + "VirtualDevices.xml"), inLocalAlready);
        QCOMPARE(readFile(local() + "Settings.xml"), settingsWithLanguage(inLocalAlready ? "en_US" : "ru_RU"));
        QCOMPARE(readFile(local() + "VirtualDevices.xml"),
                 QByteArray(inLocalAlready ? "<new/>\n" : "<VirtualDevicesSettings/>\n"));
        QVERIFY(!QFileInfo::exists(documents() + "http"));
        QCOMPARE(readFile(documents() + "Montages/mine.xml"), QByteArray("kept"));
        // The language comes from whichever Settings.xml ends up in the local folder.
        QCOMPARE(LanguageContext::currentLanguage(), QString(inLocalAlready ? "en_US" : "ru_RU"));

        // The settings object, made afterwards, reads the file in its new place.
        KelvoraSettings settings;
        // reload reads the file at settingsFilePath, which now points into the local folder.
        settings.reload();
        QCOMPARE(settings.getFavoriteDevice(), QStringLiteral("Kelvora-8 (A1)"));
        settingsFilePath.clear();
    }

    // storedLanguage accepts only a five-character value with '_' that names a known language
    // (here ru_RU and en_US). A tag at the very start of the text yields nothing. A tag after a
    // leading space is found even with no closing tag.
    void languageFromTheSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("language");
        QTest::newRow("Russian") << settingsWithLanguage("ru_RU") << "ru_RU";
        QTest::newRow("English") << settingsWithLanguage("en_US") << "en_US";
        QTest::newRow("two letters") << settingsWithLanguage("ru") << "";
        QTest::newRow("five letters, no such language") << settingsWithLanguage("de_DE") << "";
        QTest::newRow("five letters without _") << settingsWithLanguage("ru-RU") << "";
        QTest::newRow("enum number") << settingsWithLanguage("1") << "";
        QTest::newRow("tag at the very start") << QByteArray("<Language>ru_RU</Language>") << "";
        QTest::newRow("no closing tag") << QByteArray(" <Language>ru_RU") << "ru_RU";
        QTest::newRow("no tag") << QByteArray("<KelvoraSettings/>") << "";
    }

    void languageFromTheSettingsFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, language);
        QCOMPARE(KelvoraAppCommon::storedLanguage(QString::fromUtf8(text)), language);
        QVERIFY(writeFile(local() + "Settings.xml", text));
        KelvoraAppCommon common(false);
        common.prepareFolders();
        // An empty expected language means prepareFolders keeps the fallback.
        QCOMPARE(LanguageContext::currentLanguage(), language.isEmpty() ? m_fallbackLanguage : language);
        settingsFilePath.clear();
    }

    // Both directions are checked: Russian texts for the shell's English keys, and an English
    // result for a Russian source text.
    void shellTextsAreTranslated()
    {
        LanguageContext::setLanguage("ru_RU");
        QCOMPARE(QCoreApplication::translate("Generic", "Yes"), QStringLiteral("Да"));
        QCOMPARE(QCoreApplication::translate("Generic", "Ok"), QStringLiteral("Да"));
        QCOMPARE(QCoreApplication::translate("Generic", "No"), QStringLiteral("Нет"));
        QCOMPARE(QCoreApplication::translate("Generic", "Cancel"), QStringLiteral("Отмена"));
        QCOMPARE(QCoreApplication::translate("Generic", "Cannot start because"),
                 QStringLiteral("Открытие программы невозможно, так как"));
        QCOMPARE(QCoreApplication::translate("Generic", "this app is already running"),
                 QStringLiteral("это приложение уже запущено"));
        QCOMPARE(QCoreApplication::translate("Generic", "these apps are already running"),
                 QStringLiteral("эти приложения уже запущены"));
        LanguageContext::setLanguage("en_US");
        QCOMPARE(QCoreApplication::translate("Generic", "Yes"), QStringLiteral("Yes"));
        QCOMPARE(QCoreApplication::translate("Generic", " уже запущено."), QStringLiteral(" is already running."));
    }

    // reportDownloadProgress emits "prefix (N%)" with N rounded down, so 2047 of 2048 gives 99. It
    // emits nothing when the total is unknown (-1) or below 10. The last row checks sizes beyond
    // 32 bits: 3000000000 of 6000000000 gives 50.
    void downloadProgress_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("message");
        QTest::newRow("a quarter") << qint64(512) << qint64(2048) << "Updating (25%)";
        QTest::newRow("rounds down") << qint64(2047) << qint64(2048) << "Updating (99%)";
        QTest::newRow("smallest total") << qint64(10) << qint64(10) << "Updating (100%)";
        QTest::newRow("total below 10") << qint64(9) << qint64(9) << "";
        QTest::newRow("unknown total") << qint64(500) << qint64(-1) << "";
        QTest::newRow("large file") << qint64(3000000000LL) << qint64(6000000000LL) << "Updating (50%)";
    }

    void downloadProgress()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, message);
        KelvoraAppCommon common(false);
        QSignalSpy spy(&common, &KelvoraAppCommon::newLoadingMessage);
        common.reportDownloadProgress("Updating", received, total);
        QCOMPARE(spy.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(spy.first().first().toString(), message);
    }

    // Once this lock is held, a separately constructed InstanceLock cannot acquire it. The lock
    // file sits in the same folder as Settings.xml.
    void theLockLivesBesideTheSettings()
    {
        KelvoraAppCommon common(false);
        common.prepareFolders();
        QVERIFY(common.instanceLock.tryAcquire());
        QCOMPARE(QFileInfo(common.instanceLock.path()).absolutePath() + "/",
                 QFileInfo(settingsFilePath).absolutePath() + "/");
        InstanceLock other;
        QVERIFY(!other.tryAcquire());
        settingsFilePath.clear();
    }
};

int main(int argc, char** argv)
{
    // The kvshell prefix is what initTestCase checks before init is allowed to delete HOME.
    QTemporaryDir home(QDir::tempPath() + "/kvshell-home-XXXXXX");
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
    // Set before QCoreApplication exists and before any test runs, because CloudAddress reads this
    // variable once, at first use.
    qputenv(CloudAddress::EnvironmentVariable, "http://127.0.0.1:9");
    QCoreApplication app(argc, argv);
    TestKelvoraAppCommon test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kelvoraappcommon.moc"
