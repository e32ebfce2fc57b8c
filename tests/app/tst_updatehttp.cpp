#include "cloudaddress.h"
#include "fakecloudservice.h"
#include "kelvoraappcommon.h"
#include "zipbuilder.h"
#include "zipunpacker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QMap<QString, QByteArray> tree(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

QByteArray shippedZip()
{
    QFile zip(KelvoraAppCommon::shippedZipPath());
    return zip.open(QIODevice::ReadOnly) ? zip.readAll() : QByteArray();
}

} // namespace

// updateHttp at start-up: the shipped front end (the real one, embedded in
// the resources) into an empty installation, updates from the fake cloud,
// the extra resources that requirements.txt lists, and downloads that must
// not touch what is installed.
class TestUpdateHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_cloud.start());
        CloudAddress::setOverride(m_cloud.baseUrl());
    }

    void init()
    {
        m_home.reset(new QTemporaryDir);
        QVERIFY(m_home->isValid());
        qputenv("HOME", m_home->path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_home->path() + "/.local/share").toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", (m_home->path() + "/Documents").toUtf8());
        m_common.reset(new KelvoraAppCommon(false));
        QVERIFY(m_common->prepareFolders());
        QVERIFY(m_common->httpFolder.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
        QVERIFY(!QFile::exists(m_common->httpFolder));
        m_cloud.clearReplies();
        m_cloud.clearRequests();
    }

    void cleanup()
    {
        m_common.reset();
        m_home.reset();
    }

    void firstStartInstallsShippedFrontEnd()
    {
        QSignalSpy messages(m_common.get(), &KelvoraAppCommon::newLoadingMessage);
        m_common->updateHttp();

        const QString http = m_common->httpFolder;
        QCOMPARE(readFile(http + "/version.txt"), QByteArray("100000060"));
        QVERIFY(readFile(http + "/index.html").contains("grabMessages"));
        QCOMPARE(m_cloud.count(FakeCloudService::UpdatePath), 1);
        QCOMPARE(m_cloud.last(FakeCloudService::UpdatePath).query, QStringLiteral("app=Kelvora&version=100000060"));
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.first().first().toString(), QStringLiteral("Updating UI"));
        // The shipped front end lists no extra resources.
        QVERIFY(!QFile::exists(http + "/requirements.txt"));
    }

    void updateAndResourcesFromService()
    {
        const QByteArray page = QByteArray("<p>updated</p>").append(8192, ' ');
        const QByteArray update = ZipBuilder()
                                      .file("version.txt", "100000061")
                                      .file("index.html", page)
                                      .file("requirements.txt", "  music , x \n\n , ,\n../outside\n/video\r\n")
                                      .build();
        m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw(update, "application/zip"));
        m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw(
                                                              ZipBuilder().file("version.txt", "4").file("a.mp3", "la").build(),
                                                              "application/zip"));
        m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw("no update", "text/plain"));

        QSignalSpy messages(m_common.get(), &KelvoraAppCommon::newLoadingMessage);
        m_common->updateHttp();

        const QString http = m_common->httpFolder;
        QCOMPARE(readFile(http + "/version.txt"), QByteArray("100000061"));
        QCOMPARE(readFile(http + "/index.html"), page);
        QCOMPARE(readFile(http + "/resources/music/a.mp3"), QByteArray("la"));
        QCOMPARE(readFile(http + "/resources/music/version.txt"), QByteArray("4"));
        QVERIFY(!QFile::exists(m_home->path() + "/outside"));

        const QList<FakeCloudService::Request> requests = m_cloud.requests(FakeCloudService::UpdatePath);
        QStringList queries;
        for (const auto& r : requests)
            queries << r.query;
        QCOMPARE(queries, QStringList({"app=Kelvora&version=100000060", "app=Kelvora&type=music&version=0",
                                       "app=Kelvora&type=%2Fvideo&version=0"}));

        QStringList texts;
        for (const QList<QVariant>& m : std::as_const(messages))
            texts << m.first().toString();
        QCOMPARE(texts.first(), QStringLiteral("Updating UI"));
        QVERIFY2(texts.contains("Updating UI (100%)"), qPrintable(texts.join(" | ")));
        QVERIFY(texts.contains("Updating music"));
        QVERIFY(texts.contains("Updating /video"));
        QVERIFY(!texts.contains("Updating ../outside"));
        for (const QString& t : std::as_const(texts))
            QVERIFY2(!t.contains(m_cloud.baseUrl()), "no address in a loading message");
    }

    void stopDuringSlowDownload_data()
    {
        QTest::addColumn<bool>("inResource"); // the front end answered, a resource kind downloads
        QTest::newRow("front end downloading") << false;
        QTest::newRow("resource downloading") << true;
    }

    // The program is told to stop while a download crawls (a whole one would
    // take minutes): it ends at once, nothing of it is installed, nothing
    // more is asked for, and a later call asks for nothing either.
    void stopDuringSlowDownload()
    {
        QFETCH(bool, inResource);
        const QByteArray slowZip = QByteArray("PK").append(256 * 1024, 'x');
        m_common->updateHttp(); // the shipped front end installed
        m_cloud.clearRequests();
        if (inResource) {
            QFile requirements(m_common->httpFolder + "/requirements.txt");
            QVERIFY(requirements.open(QIODevice::WriteOnly));
            requirements.write("music\nvideo\n");
            requirements.close();
            m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw("no update", "text/plain"));
        }
        m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::slow(slowZip, 1024, 100));
        const QMap<QString, QByteArray> before = tree(m_common->httpFolder);
        const int asked = inResource ? 2 : 1;
        connect(&m_cloud, &FakeCloudService::received, m_common.get(), [this, asked] {
            if (m_cloud.count(FakeCloudService::UpdatePath) == asked)
                QTimer::singleShot(300, m_common.get(), [this] { m_common->abortUpdate(); });
        });

        QElapsedTimer elapsed;
        elapsed.start();
        m_common->updateHttp();
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(m_common->isUpdateAborted());
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud.hangingCount(), 0, 2000); // the program hung up
        QCOMPARE(m_cloud.count(FakeCloudService::UpdatePath), asked);
        QCOMPARE(tree(m_common->httpFolder), before);
        if (inResource)
            QVERIFY(!QFile::exists(m_common->httpFolder + "/resources/music/version.txt"));

        m_common->updateHttp();
        QTest::qWait(100);
        QCOMPARE(m_cloud.count(FakeCloudService::UpdatePath), asked);
    }

    void badDownloadLeavesFrontEndWorking_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("corrupt zip") << ZipBuilder::damaged(
            ZipBuilder().stored().file("version.txt", "100000099").file("index.html", "a broken page").build(),
            "a broken page");
        QTest::newRow("zip-slip zip") << ZipBuilder()
                                             .file("version.txt", "100000099")
                                             .file("index.html", "slipped")
                                             .file("../../../slipped.txt", "x")
                                             .build();
        QTest::newRow("zip without version.txt") << ZipBuilder().file("index.html", "no version").build();
        const QByteArray whole = ZipBuilder::frontEnd("100000099", QByteArray(4000, 'z'));
        QTest::newRow("truncated download") << whole.left(whole.size() / 2);
    }

    void badDownloadLeavesFrontEndWorking()
    {
        QFETCH(QByteArray, reply);
        m_common->updateHttp();
        const QMap<QString, QByteArray> installed = tree(m_common->httpFolder);
        QCOMPARE(installed.value("version.txt"), QByteArray("100000060"));

        m_cloud.setReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw(reply, "application/zip"));
        m_common->updateHttp();
        QCOMPARE(tree(m_common->httpFolder), installed);
        QCOMPARE(m_cloud.last(FakeCloudService::UpdatePath).query, QStringLiteral("app=Kelvora&version=100000060"));
        QVERIFY(!QFile::exists(m_home->path() + "/slipped.txt"));
        QVERIFY(!QFile::exists(QDir(m_common->localFolder).filePath("../slipped.txt")));
    }

    // The shipped zip as the user's machine gets it: every entry a plain
    // file with a safe name, version.txt exactly "100000060".
    void shippedZipIsWellFormed()
    {
        const QByteArray zip = shippedZip();
        QVERIFY(zip.startsWith("PK"));
        QTemporaryDir out;
        const ZipUnpacker::Result result = ZipUnpacker::unpack(zip, out.path(), "version.txt");
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.files > 2);
        QCOMPARE(readFile(out.path() + "/version.txt"), QByteArray("100000060"));
    }

private:
    FakeCloudService m_cloud;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<KelvoraAppCommon> m_common;
};

QTEST_GUILESS_MAIN(TestUpdateHttp)
#include "tst_updatehttp.moc"
