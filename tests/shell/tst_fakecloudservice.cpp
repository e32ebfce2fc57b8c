/*
 * Checks the FakeCloudService that other shell tests reach over HTTP on 127.0.0.1. It logs each
 * request's method, raw query and form body, serves queued one-shot replies before a path's
 * standing reply, and answers its known paths with defaults. One server runs for the whole class.
 * init empties its scripted replies and its request log, so counts and last() start fresh in each
 * test.
 */
#include "fakecloudservice.h"
#include "httphelper.h"

#include <QtTest>

// The fake cloud itself: what other tests rely on when they read its log.
class TestFakeCloudService : public QObject
{
    Q_OBJECT

    FakeCloudService m_cloud;

private slots:
    void initTestCase()
    {
        QVERIFY(m_cloud.start());
        QVERIFY(m_cloud.port() != 0);
        QCOMPARE(m_cloud.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_cloud.port()));
    }

    void init()
    {
        m_cloud.clearReplies();
        m_cloud.clearRequests();
    }

    void queryIsLoggedAsEncoded()
    {
        HttpHelper::get(m_cloud.baseUrl() + "/repo/ajax.php?action=ping&a=%2B+b&c=%C3%A4&e=%26");
        const FakeCloudService::Request r = m_cloud.last(FakeCloudService::AccountPath);
        QCOMPARE(r.method, QStringLiteral("GET"));
        QCOMPARE(r.query, QStringLiteral("action=ping&a=%2B+b&c=%C3%A4&e=%26"));
        // queryValue decodes percent escapes but keeps '+' as a literal character, so a=%2B+b
        // reads back as "++b", not as a space.
        QCOMPARE(r.queryValue("a"), QStringLiteral("++b")); // "+" stays "+"
        QCOMPARE(r.queryValue("c"), QStringLiteral("ä"));
        QCOMPARE(r.queryValue("e"), QStringLiteral("&"));
    }

    void scriptedRepliesInOrder()
    {
        const QString update = m_cloud.baseUrl() + FakeCloudService::UpdatePath;
        // setReply sets the standing reply, and queueReply adds one-shot replies that are served
        // first, in the order queued. The client therefore gets the JSON, then the 429, then the
        // zip on every later call.
        m_cloud.setReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw("PK\x03\x04zip", "application/zip"));
        m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::json({{"version", "7"}}));
        m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::rateLimited());
        QCOMPARE(HttpHelper::getJson(update).object().value("version").toString(), QStringLiteral("7"));
        QVERIFY(HttpHelper::get(update).isEmpty()); // 429 is a failure to the client
        QCOMPARE(HttpHelper::get(update), QByteArray("PK\x03\x04zip"));
        QCOMPARE(HttpHelper::get(update), QByteArray("PK\x03\x04zip"));
        // All four requests are logged, including the one that was rate-limited.
        QCOMPARE(m_cloud.count(FakeCloudService::UpdatePath), 4);
    }

    void defaults()
    {
        QVERIFY(HttpHelper::get(m_cloud.baseUrl() + FakeCloudService::PlatformPath).contains("<title>Platform"));
        QCOMPARE(HttpHelper::getJson(m_cloud.baseUrl() + FakeCloudService::VersionPath).object().value("valid"),
                 QJsonValue(false));
        // An unknown path gives the client nothing but is still logged, which makes three requests
        // in the log.
        QVERIFY(HttpHelper::get(m_cloud.baseUrl() + "/nothing").isEmpty());
        QCOMPARE(m_cloud.requests().size(), 3);
    }

    void formBodyIsLogged()
    {
        HttpHelper::post(m_cloud.baseUrl() + "/repo/ajax.php?action=pong", {{"b", "2"}, {"a", "x y"}});
        const FakeCloudService::Request r = m_cloud.last(FakeCloudService::AccountPath);
        QCOMPARE(r.method, QStringLiteral("POST"));
        // The logged body shows what HttpHelper::post sent: keys sorted, and the space encoded as
        // %20.
        QCOMPARE(r.body, QByteArray("a=x%20y&b=2"));
        QCOMPARE(r.formItems().first(), qMakePair(QStringLiteral("a"), QStringLiteral("x y")));
    }

    void aReplyThatNeverEnds()
    {
        // A short transfer timeout makes the client abandon the endless reply quickly.
        // hangingCount falls to zero once the server sees the closed connection. The default
        // timeout is restored afterwards so later tests are not cut short.
        HttpHelper::setTransferTimeout(300);
        m_cloud.queueReply(FakeCloudService::VersionPath, FakeCloudService::Reply::neverEnds());
        QVERIFY(HttpHelper::get(m_cloud.baseUrl() + FakeCloudService::VersionPath).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud.hangingCount(), 0, 10000); // the client gave up and closed
        HttpHelper::setTransferTimeout(HttpHelper::DefaultTransferTimeoutMs);
    }
};

QTEST_MAIN(TestFakeCloudService)
#include "tst_fakecloudservice.moc"
