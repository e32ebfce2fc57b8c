/*
 * Tests CloudAddress, which resolves the cloud base address. It has three sources: a built-in
 * default on a .invalid host, a value followed from a live KelvoraSettings object, and an override
 * set directly or from the command line that wins over both. It also checks the two URL filters:
 * isAllowed for outgoing requests, and isCloudLink for links handed to the desktop. openCloudLink
 * is routed through QDesktopServices handlers that this class points at its own openUrl slot, so
 * no link leaves the process. The address state is process-wide, so each test that sets an
 * override clears it again before returning.
 */
#include "cloudaddress.h"
#include "kelvorasettings.h"
#include "settingsfilepath.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QtTest>

class TestCloudAddress : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;

public slots:
    // Stands in for the desktop's browser.
    void openUrl(const QUrl& url) { m_opened << url; }

private slots:
    void initTestCase()
    {
        // Test mode moves QStandardPaths to test-only locations, so settings objects made here do
        // not read or write a real user's files.
        QStandardPaths::setTestModeEnabled(true);
        // Read once, at the first use: this run has no override.
        qunsetenv(CloudAddress::EnvironmentVariable);
    }

    // With no environment variable, no followed settings and no override, base() falls back to the
    // built-in default. Its .invalid top-level domain is reserved and never resolves, so an
    // unconfigured run fails at name lookup instead of reaching some server.
    void defaultFailsFastOffline()
    {
        QCOMPARE(CloudAddress::base(), QStringLiteral("https://cloud.kelvora.invalid"));
        QVERIFY(QUrl(CloudAddress::base()).host().endsWith(".invalid"));
        // url() appends the path to the base. Here the base has no trailing slash, so the path's
        // own leading slash is the only one.
        QCOMPARE(CloudAddress::url("/repo/ajax.php"), QStringLiteral("https://cloud.kelvora.invalid/repo/ajax.php"));
        KelvoraSettings settings(nullptr);
        // A KelvoraSettings built with nullptr and no followed object reports the same default as
        // its cloud service URL.
        QCOMPARE(settings.getCloudServiceUrl(), CloudAddress::base());
    }

    // After follow(), base() reads the settings object on each call, so later setCloudServiceUrl
    // calls take effect without another follow.
    void settingThenOverride()
    {
        QTemporaryDir dir;
        // Points the global settings path into a throwaway folder, so the settings written below
        // land there.
        settingsFilePath = dir.filePath("Settings.xml");
        {
            KelvoraSettings settings;
            settings.setCloudServiceUrl("https://cloud.example.com/");
            CloudAddress::follow(&settings);
            QCOMPARE(CloudAddress::base(), QStringLiteral("https://cloud.example.com/"));
            // The base ends in '/' and the path begins with one, yet the result has a single
            // slash, so joining drops the duplicate.
            QCOMPARE(CloudAddress::url("/repo/ajax.php"), QStringLiteral("https://cloud.example.com/repo/ajax.php"));
            settings.setCloudServiceUrl("https://other.example.com");
            QCOMPARE(CloudAddress::base(), QStringLiteral("https://other.example.com"));

            // A non-empty override wins over the followed setting; setting it to an empty string
            // hands control back to the settings.
            CloudAddress::setOverride("http://127.0.0.1:8080");
            QCOMPARE(CloudAddress::base(), QStringLiteral("http://127.0.0.1:8080"));
            CloudAddress::setOverride(QString());
            // A setting that is only whitespace counts as unset, so base() returns DefaultBase.
            settings.setCloudServiceUrl("  ");
            QCOMPARE(CloudAddress::base(), QString::fromLatin1(CloudAddress::DefaultBase));
            settings.setCloudServiceUrl("https://last.example.com");
        }
        // The settings are gone; their last address stays in force.
        QCOMPARE(CloudAddress::base(), QStringLiteral("https://last.example.com"));
        // Clears the global path so later tests do not use a folder that is about to be removed.
        settingsFilePath.clear();
    }

    // --cloud-url takes its value either as the next argument or after '='. A missing or empty
    // value is not taken, makes applyCommandLine return false, and leaves the override empty.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("base");
        QTest::newRow("separate value") << QStringList{"kelvora", "--cloud-url", "http://127.0.0.1:9"} << true
                                        << "http://127.0.0.1:9";
        QTest::newRow("joined value") << QStringList{"kelvora", "--cloud-url=https://x.example"} << true
                                      << "https://x.example";
        QTest::newRow("no value") << QStringList{"kelvora", "--cloud-url"} << false << "";
        QTest::newRow("empty value") << QStringList{"kelvora", "--cloud-url="} << false << "";
        QTest::newRow("absent") << QStringList{"kelvora", "--other"} << false << "";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, taken);
        QFETCH(QString, base);
        // The override is cleared before and after each row so no row sees another row's value.
        CloudAddress::setOverride(QString());
        QCOMPARE(CloudAddress::applyCommandLine(arguments), taken);
        QCOMPARE(CloudAddress::overrideBase(), base);
        CloudAddress::setOverride(QString());
    }

    void allowed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://cloud.example.com/repo/ajax.php?x=1" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:5000/repo/version.php" << true;
        QTest::newRow("http loopback range") << "http://127.9.9.9/" << true;
        QTest::newRow("http IPv6 loopback") << "http://[::1]:80/" << true;
        QTest::newRow("http localhost") << "http://LOCALHOST:1/" << true;
        QTest::newRow("http elsewhere") << "http://cloud.example.com/" << false;
        QTest::newRow("http private network") << "http://192.168.1.2/" << false;
        QTest::newRow("loopback lookalike") << "http://127.0.0.1.evil.example/" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }

    void allowed()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(CloudAddress::isAllowed(QUrl(url)), allowed);
    }

    void cloudLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("download on the cloud") << "https://cloud.example.com/repo/downloads/Kelvora-1.3.0.exe" << true;
        QTest::newRow("host in capitals") << "https://CLOUD.example.com/x" << true;
        QTest::newRow("plain http") << "http://cloud.example.com/x" << false;
        QTest::newRow("longer host") << "https://cloud.example.com.evil.example/x" << false;
        QTest::newRow("host in the query") << "https://evil.example/?cloud.example.com" << false;
        QTest::newRow("user info trick") << "https://cloud.example.com@evil.example/" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("local file") << "file:///C:/Windows/system32/calc.exe" << false;
        QTest::newRow("empty") << "" << false;
    }

    void cloudLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        CloudAddress::setOverride("https://cloud.example.com");
        QCOMPARE(CloudAddress::isCloudLink(QUrl(link)), opened);

        m_opened.clear();
        // Every scheme in the table is sent to openUrl. Any link that openCloudLink passes on is
        // recorded here instead of reaching the system, and a refused one leaves m_opened empty.
        QDesktopServices::setUrlHandler("https", this, "openUrl");
        QDesktopServices::setUrlHandler("http", this, "openUrl");
        QDesktopServices::setUrlHandler("file", this, "openUrl");
        QDesktopServices::setUrlHandler("javascript", this, "openUrl");
        QCOMPARE(CloudAddress::openCloudLink(link), opened);
        QCOMPARE(m_opened.size(), opened ? 1 : 0);
        // The handlers are removed so later rows and tests start without this object registered.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("javascript");
        CloudAddress::setOverride(QString());
    }
};

QTEST_MAIN(TestCloudAddress)
#include "tst_cloudaddress.moc"
