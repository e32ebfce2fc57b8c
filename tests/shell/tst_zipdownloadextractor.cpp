/*
 * Tests ZipDownloadExtractor, which installs a version-tagged zip into a destination folder and
 * can fetch updates over HTTP. Each test gets a fresh temporary folder from init, with the install
 * target at "local/http". stagingLeftovers checks that no ".http.new-*" or ".http.old-*" swap
 * folders remain beside the target. The cases cover the reply size/magic check, first installs and
 * updates with carry-over, refusal of unsafe or broken archives without touching the installed
 * copy, a resource kind installed into a subfolder, recovery from an interrupted swap, and run()
 * against FakeCloudService, which installs a shipped zip and then asks for an update.
 */
#include "cloudaddress.h"
#include "fakecloudservice.h"
#include "zipbuilder.h"
#include "zipdownloadextractor.h"
#include "zipunpacker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Folders an update removes from the installed copy; updateReplacesWholeAndCarriesOver shows "css"
// going while unlisted "resources" stays.
const QList<QString> FoldersToClear = {"css", "http", "fonts", "icons", "images", "pages", "js"};
// Single files an update removes, such as the old favicon.ico, when the new zip does not bring
// them back.
const QList<QString> FilesToRemove = {"index.html", "kelvora.js", "notifyObject.js", "favicon.ico"};

bool writeFile(const QString& path, const QByteArray& data)
{
    // Creates parent folders so tests can seed nested paths in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // "<missing>" makes an absent file compare unequal to any expected content, including an empty
    // one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below a folder with its content, for comparing a whole tree.
QMap<QString, QByteArray> tree(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden is included so dot-files are compared too; the walk recurses through every subfolder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the folder, so trees compare regardless of where the temporary
        // folder lives.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

} // namespace

class TestZipDownloadExtractor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode makes QStandardPaths use test locations instead of the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // init runs before every test function and data row, so each gets an empty folder and the
        // previous one is deleted.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        // The target sits one level down, so swap folders appear as its siblings in "local" where
        // stagingLeftovers looks.
        m_http = m_dir->path() + "/local/http";
    }

    void acceptedReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        // Expected rule: a reply must begin with "PK" and be more than 16 bytes, so 16 is refused
        // and 17 accepted.
        QTest::newRow("16 bytes beginning with PK") << QByteArray("PK").append(14, 'x') << false;
        QTest::newRow("17 bytes beginning with PK") << QByteArray("PK").append(15, 'x') << true;
        QTest::newRow("an error page") << QByteArray("<html><body>Not found</body></html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void acceptedReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        QCOMPARE(ZipDownloadExtractor::isAcceptedReply(reply), accepted);
    }

    void installsIntoEmptyFolder()
    {
        ZipDownloadExtractor extractor(QString(), m_http, QString(), QString(), FoldersToClear, FilesToRemove);
        // A folder without version.txt reports version "0".
        QCOMPARE(extractor.installedVersion(), QStringLiteral("0"));
        // QVERIFY2 prints lastError when the install fails, which names the reason.
        QVERIFY2(extractor.extract(ZipBuilder::frontEnd("100000060", "<p>shipped</p>")), qPrintable(extractor.lastError()));
        QCOMPARE(extractor.installedVersion(), QStringLiteral("100000060"));
        QCOMPARE(readFile(m_http + "/index.html"), QByteArray("<p>shipped</p>"));
        // ZipBuilder::frontEnd also adds assets/app.js next to version.txt and index.html.
        QVERIFY(QFile::exists(m_http + "/assets/app.js"));
        QCOMPARE(stagingLeftovers(), QStringList());
    }

    // An update replaces the front end whole: entries of the new zip replace
    // their old namesakes entirely, listed leftovers go, everything else
    // (the resources, files of the user) is carried over.
    void updateReplacesWholeAndCarriesOver()
    {
        QVERIFY(writeFile(m_http + "/version.txt", "100000060"));
        QVERIFY(writeFile(m_http + "/index.html", "old page"));
        QVERIFY(writeFile(m_http + "/assets/old-1234.js", "old"));
        QVERIFY(writeFile(m_http + "/css/old.css", "old"));
        QVERIFY(writeFile(m_http + "/favicon.ico", "old"));
        QVERIFY(writeFile(m_http + "/resources/music/version.txt", "7"));
        QVERIFY(writeFile(m_http + "/notes.txt", "kept"));

        ZipDownloadExtractor extractor(QString(), m_http, QString(), QString(), FoldersToClear, FilesToRemove);
        QVERIFY2(extractor.extract(ZipBuilder::frontEnd("100000061", "new page")), qPrintable(extractor.lastError()));

        // old-1234.js goes because the new zip's "assets" replaces that folder whole; css and
        // favicon.ico go as listed leftovers; resources and notes.txt carry over.
        const QMap<QString, QByteArray> expected = {
            {"version.txt", "100000061"},
            {"index.html", "new page"},
            {"assets/app.js", "console.log('100000061');"},
            {"resources/music/version.txt", "7"},
            {"notes.txt", "kept"},
        };
        QCOMPARE(tree(m_http), expected);
        QCOMPARE(stagingLeftovers(), QStringList());
    }

    // Nothing of a refused archive reaches the installed front end or any
    // other place, and no staging folder stays behind.
    void refusedArchiveLeavesInstalledCopy_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QString>("reason");
        const QByteArray good = ZipBuilder::frontEnd("2", "new page");
        auto withFrontEnd = [] {
            return ZipBuilder().file("version.txt", "2").file("index.html", "new page");
        };
        // Each reason is a word that lastError must contain, ignoring case; all these archives
        // still hold a valid version.txt and index.html.
        QTest::newRow("zip-slip") << withFrontEnd().file("../escaped.txt", "x").build() << "..";
        QTest::newRow("zip-slip deeper") << withFrontEnd().file("assets/../../escaped.txt", "x").build() << "..";
        QTest::newRow("absolute path") << withFrontEnd().file("/tmp/kv-absolute.txt", "x").build() << "absolute";
        QTest::newRow("backslash") << withFrontEnd().file("..\\escaped.txt", "x").build() << "backslash";
        QTest::newRow("drive letter") << withFrontEnd().file("C:/escaped.txt", "x").build() << "drive";
        // A link entry named "assets" points at "/etc" and must be refused.
        QTest::newRow("symbolic link") << withFrontEnd().link("assets", "/etc").build() << "link";
        QTest::newRow("no version.txt") << ZipBuilder().file("index.html", "new page").build() << "version.txt";
        // version.txt must be at the archive's top level.
        QTest::newRow("version.txt only in a folder")
            << ZipBuilder().file("sub/version.txt", "2").file("index.html", "x").build() << "version.txt";
        // stored() keeps the entry data uncompressed; the expected failure is a checksum mismatch,
        // not a failure to read the zip.
        QTest::newRow("damaged data") << ZipBuilder::damaged(
            ZipBuilder().stored().file("version.txt", "2").file("index.html", "new page, long enough").build(),
            "long enough") << "checksum";
        // Cutting the last 30 bytes leaves the "PK" start but no readable archive.
        QTest::newRow("cut short") << good.left(good.size() - 30) << "zip";
        // This passes isAcceptedReply (starts with PK, over 16 bytes) but is not a zip.
        QTest::newRow("not a zip") << QByteArray("PK but nothing more than text here") << "zip";
        QTest::newRow("only a folder") << ZipBuilder().folder("assets").build() << "version.txt";
    }

    void refusedArchiveLeavesInstalledCopy()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QString, reason);
        // Seeds an installed copy with version 1 and a resource file that a refused archive must
        // leave alone.
        QVERIFY(writeFile(m_http + "/version.txt", "1"));
        QVERIFY(writeFile(m_http + "/index.html", "installed page"));
        QVERIFY(writeFile(m_http + "/resources/music/version.txt", "7"));
        const QMap<QString, QByteArray> before = tree(m_http);

        ZipDownloadExtractor extractor(QString(), m_http, QString(), QString(), FoldersToClear, FilesToRemove);
        QVERIFY(!extractor.extract(zip));
        QVERIFY2(extractor.lastError().contains(reason, Qt::CaseInsensitive), qPrintable(extractor.lastError()));
        // The whole tree, contents included, must be byte-for-byte unchanged.
        QCOMPARE(tree(m_http), before);
        QCOMPARE(extractor.installedVersion(), QStringLiteral("1"));
        QVERIFY(!QFile::exists(m_dir->path() + "/local/escaped.txt"));
        QVERIFY(!QFile::exists(m_dir->path() + "/escaped.txt"));
        // Checks the real /tmp, since an absolute entry would not be confined to the test folder.
        QVERIFY(!QFile::exists("/tmp/kv-absolute.txt"));
        QCOMPARE(stagingLeftovers(), QStringList());
    }

    void resourceKindInstallsIntoItsSubFolder()
    {
        const QString resources = m_http + "/resources";
        QVERIFY(writeFile(m_http + "/index.html", "front end"));
        ZipDownloadExtractor extractor(QString(), resources, "/music", QString(), {}, {});
        QCOMPARE(extractor.destination(), resources + "/music");
        QVERIFY(extractor.extract(ZipBuilder().file("version.txt", "3").file("track.txt", "la").build()));
        QCOMPARE(extractor.installedVersion(), QStringLiteral("3"));
        QCOMPARE(readFile(resources + "/music/track.txt"), QByteArray("la"));
        QCOMPARE(readFile(m_http + "/index.html"), QByteArray("front end"));
    }

    // A start that stopped between the renames of a swap left the previous
    // copy under its backup name; the next install takes it back first.
    void interruptedSwapIsRecovered()
    {
        // A backup named ".http.old-<number>" holds version 5, while the target itself is missing
        // and a stale ".http.new-*" folder remains.
        const QString backup = m_dir->path() + "/local/.http.old-1700000000000";
        QVERIFY(writeFile(backup + "/version.txt", "5"));
        QVERIFY(writeFile(backup + "/index.html", "before the crash"));
        QVERIFY(QDir().mkpath(m_dir->path() + "/local/.http.new-abcdef"));

        ZipDownloadExtractor extractor(QString(), m_http, QString(), QString(), FoldersToClear, FilesToRemove);
        // Even with a refused archive, the backup must be restored and both staging folders
        // removed.
        QVERIFY(!extractor.extract(QByteArray("PK not a zip at all, refused")));
        QCOMPARE(extractor.installedVersion(), QStringLiteral("5"));
        QCOMPARE(readFile(m_http + "/index.html"), QByteArray("before the crash"));
        QCOMPARE(stagingLeftovers(), QStringList());
    }

    void runInstallsShippedZipThenAsksForUpdate()
    {
        FakeCloudService cloud;
        QVERIFY(cloud.start());
        const QString shipped = m_dir->path() + "/shipped.zip";
        QVERIFY(writeFile(shipped, ZipBuilder::frontEnd("100000060", "shipped")));
        const QByteArray update = ZipBuilder::frontEnd("100000061", QByteArray(4096, 'u'));
        // One update reply is queued for the update path.
        cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw(update, "application/zip"));

        // The base address ends in "&" so the extractor can append "version=...".
        const QString base = cloud.baseUrl() + FakeCloudService::UpdatePath + "?app=Kelvora&";
        ZipDownloadExtractor extractor(base, m_http, QString(), shipped, FoldersToClear, FilesToRemove);
        QSignalSpy progress(&extractor, &ZipDownloadExtractor::progress);
        QSignalSpy downloaded(&extractor, &ZipDownloadExtractor::downloaded);
        // The first run installs the shipped zip (100000060), then asks the service with that
        // version and installs the 4096-byte update.
        QVERIFY(extractor.run(base));

        QCOMPARE(cloud.count(FakeCloudService::UpdatePath), 1);
        QCOMPARE(cloud.last(FakeCloudService::UpdatePath).query, QStringLiteral("app=Kelvora&version=100000060"));
        QCOMPARE(extractor.installedVersion(), QStringLiteral("100000061"));
        QCOMPARE(readFile(m_http + "/index.html"), QByteArray(4096, 'u'));
        QCOMPARE(downloaded.count(), 1);
        QVERIFY(!progress.isEmpty());
        // The last progress signal reports received and total both equal to the update's size.
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(update.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(update.size()));

        // Installed now: the shipped zip is not used again, the request
        // carries the installed version.
        QVERIFY(writeFile(shipped, ZipBuilder::frontEnd("100000060", "shipped again")));
        // The second run returns false and leaves the page as it was. The query now carries
        // 100000061, so the rewritten shipped zip was not installed.
        QVERIFY(!extractor.run(base));
        QCOMPARE(cloud.last(FakeCloudService::UpdatePath).query, QStringLiteral("app=Kelvora&version=100000061"));
        QCOMPARE(readFile(m_http + "/index.html"), QByteArray(4096, 'u'));
    }

    void failedDownloadKeepsInstalledCopy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // A 500 status must be refused even though the body starts with "PK" and is long enough.
        QTest::newRow("service error") << 500 << QByteArray("PK looks like a zip but is an error page");
        QTest::newRow("error page") << 200 << QByteArray("<html>maintenance</html>");
        QTest::newRow("damaged zip")
            << 200 << ZipBuilder::damaged(ZipBuilder().stored().file("version.txt", "9").file("index.html", "damaged page").build(),
                                          "damaged page");
        QTest::newRow("zip-slip zip")
            << 200 << ZipBuilder().file("version.txt", "9").file("../../outside.txt", "x").build();
    }

    void failedDownloadKeepsInstalledCopy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QVERIFY(writeFile(m_http + "/version.txt", "100000060"));
        QVERIFY(writeFile(m_http + "/index.html", "installed"));
        const QMap<QString, QByteArray> before = tree(m_http);

        FakeCloudService cloud;
        QVERIFY(cloud.start());
        cloud.setReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw(body, "application/zip", status));
        const QString base = cloud.baseUrl() + FakeCloudService::UpdatePath + "?app=Kelvora&";
        ZipDownloadExtractor extractor(base, m_http, QString(), QString(), FoldersToClear, FilesToRemove);
        QVERIFY(!extractor.run(base));
        // Exactly one request is made per run, with no retry after a failure.
        QCOMPARE(cloud.count(FakeCloudService::UpdatePath), 1);
        QCOMPARE(tree(m_http), before);
        QVERIFY(!QFile::exists(m_dir->path() + "/outside.txt"));
        QCOMPARE(stagingLeftovers(), QStringList());
    }

    // Updates come only from https (or plain http to this machine): a plain
    // http address of another host is never asked.
    void plainHttpElsewhereIsNotAsked()
    {
        ZipDownloadExtractor extractor(QString(), m_http, QString(), QString(), FoldersToClear, FilesToRemove);
        QSignalSpy downloaded(&extractor, &ZipDownloadExtractor::downloaded);
        // A plain http address on another host makes run return false, yet downloaded is still
        // emitted once and nothing is installed.
        QVERIFY(!extractor.run("http://updates.kelvora.invalid/repo/http-updates/http-updates.php?app=Kelvora&"));
        QCOMPARE(downloaded.count(), 1);
        QCOMPARE(extractor.installedVersion(), QStringLiteral("0"));
    }

private:
    QStringList stagingLeftovers() const
    {
        // Swap folders start with a dot, so Hidden is needed to list them.
        return QDir(m_dir->path() + "/local")
            .entryList({".http.new-*", ".http.old-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Held by pointer so init can replace it, deleting the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Install target "<temporary folder>/local/http", set anew by init.
    QString m_http;
};

QTEST_GUILESS_MAIN(TestZipDownloadExtractor)
#include "tst_zipdownloadextractor.moc"
