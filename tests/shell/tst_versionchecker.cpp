#include "apphelper.h"
#include "cloudaddress.h"
#include "fakecloudservice.h"
#include "httphelper.h"
#include "kelvoraversionchecker.h"
#include "versionchecker.h"

#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(FakeCloudService::Reply)

class TestVersionChecker : public QObject
{
    Q_OBJECT

    FakeCloudService* m_cloud = nullptr;
    qint64 m_now = 1000000;

    static VersionInfo published(QSignalSpy& spy, int index = 0)
    {
        return spy.at(index).at(0).value<VersionInfo>();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        m_cloud = new FakeCloudService(this);
        QVERIFY(m_cloud->start());
        CloudAddress::setOverride(m_cloud->baseUrl());
        VersionChecker::setClock([this] { return m_now; });
    }

    void init()
    {
        m_cloud->clearReplies();
        m_cloud->clearRequests();
        VersionChecker::setCheckUrl(QString());
        HttpHelper::setTransferTimeout(HttpHelper::DefaultTransferTimeoutMs);
        m_now += 100;
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<QString>("link");
        QTest::newRow("full answer")
            << QByteArray("{\"valid\":true,\"version\":\"1.3.0\",\"date\":\"2024-05-01\",\"critical\":false,"
                          "\"link\":\"https://c.example/get\",\"changelog\":\"fixes\",\"info\":\"i\"}")
            << true << "1.3.0" << false << "https://c.example/get";
        QTest::newRow("only valid, version, critical")
            << QByteArray(R"({"valid":true,"version":"2.0.0","critical":true})") << true << "2.0.0" << true << "";
        QTest::newRow("empty array") << QByteArray("[]") << false << "" << false << "";
        QTest::newRow("empty body") << QByteArray() << false << "" << false << "";
        QTest::newRow("error page") << QByteArray("<html>502</html>") << false << "" << false << "";
        QTest::newRow("wrong types give defaults")
            << QByteArray(R"({"valid":"true","version":130,"critical":1,"link":null})") << false << "" << false << "";
    }

    void parse()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, valid);
        QFETCH(QString, version);
        QFETCH(bool, critical);
        QFETCH(QString, link);
        const VersionInfo info = VersionChecker::parseVersionInfo(reply);
        QCOMPARE(info.valid, valid);
        QCOMPARE(info.version, version);
        QCOMPARE(info.critical, critical);
        QCOMPARE(info.link, link);
        if (version != QLatin1String("1.3.0")) {
            QVERIFY(info.date.isEmpty() && info.changelog.isEmpty() && info.info.isEmpty());
        } else {
            QCOMPARE(info.date, QStringLiteral("2024-05-01"));
            QCOMPARE(info.changelog, QStringLiteral("fixes"));
            QCOMPARE(info.info, QStringLiteral("i"));
        }
    }

    void requestAddressEncodesEveryValue()
    {
        VersionChecker::setCheckUrl("https://cloud.example/repo/version.php");
        QCOMPARE(VersionChecker::fetchUrl("Kel vora&x=1", "1.2.0+rc/1", "ru_RU"),
                 "https://cloud.example/repo/version.php?app=Kel%20vora%26x%3D1&version=1.2.0%2Brc%2F1"
                 "&locale=ru_RU&platform="
                     + AppHelper::OS());
        VersionChecker::setCheckUrl(QString());
        QCOMPARE(VersionChecker::checkUrl(), m_cloud->baseUrl() + "/repo/version.php");
    }

    void asyncCheckPublishesTheAnswer()
    {
        m_cloud->setReply(FakeCloudService::VersionPath,
                          FakeCloudService::Reply::json({{"valid", true}, {"version", "1.3.0"}, {"critical", true}}));
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(!checker.isReady());
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.size(), 1);
        const VersionInfo info = published(spy);
        QVERIFY(info.valid);
        QCOMPARE(info.version, QStringLiteral("1.3.0"));
        QVERIFY(info.critical);
        QCOMPARE(checker.lastVersion(), info);
        QVERIFY(checker.isReady());
        const FakeCloudService::Request r = m_cloud->last(FakeCloudService::VersionPath);
        QCOMPARE(r.method, QStringLiteral("GET"));
        QCOMPARE(r.query, "app=Kelvora&version=1.2.0&locale=en_US&platform=" + AppHelper::OS());
    }

    void failedChecksPublishAnInvalidAnswer_data()
    {
        QTest::addColumn<FakeCloudService::Reply>("reply");
        QTest::newRow("invalid JSON") << FakeCloudService::Reply::invalidJson();
        QTest::newRow("[]") << FakeCloudService::Reply::emptyArray();
        QTest::newRow("rate limited") << FakeCloudService::Reply::rateLimited();
        QTest::newRow("not found") << FakeCloudService::Reply::raw("{\"valid\":true}", "application/json", 404);
        QTest::newRow("never ends") << FakeCloudService::Reply::neverEnds();
    }

    void failedChecksPublishAnInvalidAnswer()
    {
        QFETCH(FakeCloudService::Reply, reply);
        HttpHelper::setTransferTimeout(500);
        m_cloud->queueReply(FakeCloudService::VersionPath, reply);
        m_cloud->setReply(FakeCloudService::VersionPath,
                          FakeCloudService::Reply::json({{"valid", true}, {"version", "1.3.0"}}));
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(spy.wait(20000));
        QCOMPARE(published(spy), VersionInfo());
        QVERIFY(checker.isReady());
        // The failure blocks nothing: the next check (5 s later) gets through.
        m_now += 5;
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(spy.wait(20000));
        QVERIFY(published(spy, 1).valid);
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 2);
    }

    void checksWithinFiveSecondsAreDropped()
    {
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(spy.wait(10000));
        m_now += 3;
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(checker.isReady()); // nothing started
        m_now += 1;
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QCoreApplication::processEvents();
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 1);
        m_now += 1; // 5 s after the first
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.size(), 2);
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 2);
    }

    void aCheckInFlightHoldsLaterOnes()
    {
        HttpHelper::setTransferTimeout(1000);
        m_cloud->queueReply(FakeCloudService::VersionPath, FakeCloudService::Reply::neverEnds());
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->hangingCount(), 1, 10000);
        m_now += 60;
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 1);
        QVERIFY(spy.wait(20000)); // the time-out ends the hanging one
        QVERIFY(!published(spy).valid);
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->hangingCount(), 0, 10000);
    }

    // The program is stopping: the check in flight is dropped at once (the
    // service sees its client go), nothing is published, and neither the
    // timer nor a direct call asks the service again.
    void shutDownAbandonsTheCheckInFlight()
    {
        m_cloud->queueReply(FakeCloudService::VersionPath, FakeCloudService::Reply::neverEnds());
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.startChecking(true, 5);
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->hangingCount(), 1, 10000);
        checker.shutDown();
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->hangingCount(), 0, 2000);
        QVERIFY(!checker.isEnabled());
        QCOMPARE(checker.checkIntervalMs(), -1);
        m_now += 60;
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        checker.startChecking(true, 5);
        QTest::qWait(300);
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 1);
        QCOMPARE(spy.size(), 0);
    }

    void startChecking()
    {
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        QCOMPARE(checker.checkIntervalMs(), -1);
        checker.startChecking(true, 600);
        checker.startChecking(true, 600);
        QVERIFY(checker.isEnabled());
        QCOMPARE(checker.checkIntervalMs(), 600000);
        QVERIFY(spy.wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 1); // one immediate check only

        checker.startChecking(false, 600);
        QVERIFY(!checker.isEnabled());
        QCOMPARE(checker.checkIntervalMs(), -1);

        m_now += 10;
        checker.startChecking(true, 2);
        QCOMPARE(checker.checkIntervalMs(), 5000); // never below 5 s
        QVERIFY(spy.wait(10000));
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 2);
    }

    void theTimerKeepsChecking()
    {
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.startChecking(true, 5);
        QVERIFY(spy.wait(10000));
        m_now += 5;
        QVERIFY(spy.wait(20000)); // the first tick, 5 s later
        QCOMPARE(m_cloud->count(FakeCloudService::VersionPath), 2);
        checker.startChecking(false, 5);
    }

    void applicationCheckerReEmits()
    {
        m_cloud->setReply(FakeCloudService::AppVersionPath,
                          FakeCloudService::Reply::json({{"valid", true}, {"version", "1.4.0"}}));
        KelvoraVersionChecker app(m_cloud->baseUrl() + FakeCloudService::AppVersionPath);
        QSignalSpy spy(&app, &KelvoraVersionChecker::foundNewVersion);
        app.enableCheckTimer(); // on, every 30 s
        QCOMPARE(VersionChecker::Instance()->checkIntervalMs(), 30000);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.at(0).at(0).value<VersionInfo>().version, QStringLiteral("1.4.0"));
        QCOMPARE(app.lastVersion().version, QStringLiteral("1.4.0"));
        QCOMPARE(VersionChecker::LastVersion().version, QStringLiteral("1.4.0"));
        const FakeCloudService::Request r = m_cloud->last(FakeCloudService::AppVersionPath);
        QCOMPARE(r.queryValue("app"), QStringLiteral("Kelvora"));
        QCOMPARE(r.queryValue("version"), QStringLiteral("1.2.0"));
        QCOMPARE(r.queryValue("locale"), QLocale::system().name());
        app.enableCheckTimer(false);
    }

    void blockingCheck()
    {
        m_cloud->setReply(FakeCloudService::VersionPath,
                          FakeCloudService::Reply::json({{"valid", true}, {"version", "1.5.0"}}));
        QSignalSpy spy(VersionChecker::Instance(), &VersionChecker::versionFound);
        const VersionInfo info = VersionChecker::findNewVersion("ru_RU");
        QCOMPARE(info.version, QStringLiteral("1.5.0"));
        QCOMPARE(VersionChecker::LastVersion(), info);
        QCOMPARE(m_cloud->last(FakeCloudService::VersionPath).queryValue("locale"), QStringLiteral("ru_RU"));
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
    }

    void plainHttpToAnotherHostIsNeverAsked()
    {
        VersionChecker::setCheckUrl("http://192.0.2.1/repo/version.php");
        VersionChecker checker;
        QSignalSpy spy(&checker, &VersionChecker::versionFound);
        checker.findNewVersionAsync("Kelvora", "1.2.0", "en_US");
        QVERIFY(spy.wait(5000));
        QVERIFY(!published(spy).valid);
        QVERIFY(!VersionChecker::findNewVersion("en_US").valid);
    }
};

QTEST_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
