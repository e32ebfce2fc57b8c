#include "fileutilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
} // namespace

class TestFileUtilities : public QObject
{
    Q_OBJECT

    QTemporaryDir base;
    QString root;          // as given
    QString canonicalRoot; // as the file system resolves it

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(base.isValid());
        root = base.filePath("root");
        QVERIFY(QDir().mkpath(root + "/sub/deeper"));
        QVERIFY(QDir().mkpath(base.filePath("outside")));
        QVERIFY(writeFile(base.filePath("outside/secret.txt"), "secret"));
        QVERIFY(writeFile(root + "/sub/a.edf", "x"));
        QVERIFY(QFile::link(base.filePath("outside"), root + "/out"));
        QVERIFY(QFile::link(base.filePath("outside/secret.txt"), root + "/secretlink"));
        QVERIFY(QFile::link(root + "/sub", root + "/in"));
        QVERIFY(QFile::link(base.filePath("nowhere"), root + "/dangling"));
        QVERIFY(QFile::link(root, root + "/self"));
        canonicalRoot = QFileInfo(root).canonicalFilePath();
    }

    void resolveInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // relative to the canonical root; empty: refused

        QTest::newRow("plain file") << "a.edf" << "a.edf";
        QTest::newRow("existing file in sub") << "sub/a.edf" << "sub/a.edf";
        QTest::newRow("new nested path") << "new/dir/f.kvd" << "new/dir/f.kvd";
        QTest::newRow("dot and double slash") << "./sub//x" << "sub/x";
        QTest::newRow("trailing slash") << "sub/" << "sub";
        QTest::newRow("link that stays inside") << "in/deeper/f" << "sub/deeper/f";

        QTest::newRow("empty") << "" << "";
        QTest::newRow("only a dot") << "." << "";
        QTest::newRow("absolute") << "/etc/passwd" << "";
        QTest::newRow("dot dot") << ".." << "";
        QTest::newRow("dot dot inside") << "a/../b" << "";
        QTest::newRow("climbing out") << "a/../../b" << "";
        QTest::newRow("backslash") << "sub\\a.edf" << "";
        QTest::newRow("backslash climbing") << "..\\x" << "";
        QTest::newRow("drive letter") << "C:/x" << "";
        QTest::newRow("drive letter relative") << "c:x" << "";
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << "";
        QTest::newRow("line feed") << "a\nb" << "";
        QTest::newRow("escape") << "a\x1b[2Jb" << "";
        QTest::newRow("DEL") << "a\x7f" << "";
        // Its file would carry U+FFFD instead: no name on the disk is the one given.
        QTest::newRow("lone high surrogate") << QString("a") + QChar(0xd800) + "b" << "";
        QTest::newRow("lone low surrogate") << QString("sub/") + QChar(0xdc00) << "";
        QTest::newRow("surrogate pair") << QString("a") + QChar(0xd83e) + QChar(0xdde0) << QString("a") + QChar(0xd83e) + QChar(0xdde0);
        QTest::newRow("link out of root") << "out" << "";
        QTest::newRow("through link out of root") << "out/secret.txt" << "";
        QTest::newRow("new file behind link out") << "out/new.txt" << "";
        QTest::newRow("file link out of root") << "secretlink" << "";
        QTest::newRow("dangling link") << "dangling" << "";
        QTest::newRow("link to the root itself") << "self" << "";
        QTest::newRow("loop back through root") << "self/sub/a.edf" << "sub/a.edf";
    }
    void resolveInside()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QString error = "stale";
        const QString got = FileUtilities::resolveInside(root, name, &error);
        if (expected.isEmpty()) {
            QVERIFY2(got.isEmpty(), qPrintable(got));
            QVERIFY(!error.isEmpty() && error != "stale");
        } else {
            QCOMPARE(got, canonicalRoot + "/" + expected);
            QVERIFY(error.isEmpty());
        }
    }

    void resolveInsideNeedsAnExistingRoot()
    {
        QString error;
        QVERIFY(FileUtilities::resolveInside(base.filePath("missing"), "a", &error).isEmpty());
        QVERIFY(!error.isEmpty());
        QVERIFY(FileUtilities::resolveInside(root + "/sub/a.edf", "a").isEmpty());
        // A root given through a link resolves to its target.
        QCOMPARE(FileUtilities::resolveInside(root + "/in", "deeper"), canonicalRoot + "/sub/deeper");
    }

    void folderSlashAndNames()
    {
        QCOMPARE(FileUtilities::FolderSlash("data\\rec"), QStringLiteral("data/rec/"));
        QCOMPARE(FileUtilities::FolderSlash("data/"), QStringLiteral("data/"));
        QCOMPARE(FileUtilities::FolderSlash(""), QString());

        QCOMPARE(FileUtilities::filename("rec/x.tar.gz", false), QStringLiteral("x.tar"));
        QCOMPARE(FileUtilities::filename("rec/x.tar.gz", true), QStringLiteral("x.tar.gz"));
        QCOMPARE(FileUtilities::filename("rec/README", false), QStringLiteral("README"));
        QCOMPARE(FileUtilities::filetype("a.b/c.EDF"), QStringLiteral("EDF"));
        QCOMPARE(FileUtilities::filetype("a.b/c"), QString());
        QCOMPARE(FileUtilities::replaceFileSuffix("logs.log/day.log", "txt"), QStringLiteral("txts.txt/day.txt"));
        QCOMPARE(FileUtilities::replaceFileSuffix("logs/day", "txt"), QString());

        QVERIFY(!FileUtilities::acceptableFileName("a:b"));
        QVERIFY(!FileUtilities::acceptableFileName("a\"b"));
        QVERIFY(!FileUtilities::acceptableFileName("a/b"));
        QVERIFY(FileUtilities::acceptableFileName("a|b"));
        QVERIFY(FileUtilities::acceptableFileName(""));
    }

    void base64()
    {
        QCOMPARE(FileUtilities::base64_encode(QByteArray("hi")), QStringLiteral("aGk="));
        QCOMPARE(FileUtilities::base64_encode(QStringLiteral("ё")), QStringLiteral("0ZE="));
        QCOMPARE(FileUtilities::base64_decode(QStringLiteral("0ZE=")), QStringLiteral("ё"));
        QCOMPARE(FileUtilities::base64_decode_as_bytes("aGk"), QByteArray("hi"));
        QCOMPARE(FileUtilities::base64_decode(QByteArray("a G!k=")), QByteArray("hi"));
        QCOMPARE(FileUtilities::base64_decodeFromPercentEncoding(QStringLiteral("aGk%3D")), QStringLiteral("hi"));
        QCOMPARE(FileUtilities::base64_decodeFromPercentEncoding(QByteArray("P%2Bw%2F")), QString::fromUtf8(QByteArray::fromBase64("P+w/")));
    }

    void listings()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        QVERIFY(QDir().mkpath(d + "/a/b"));
        QVERIFY(writeFile(d + "/x.edf", ""));
        QVERIFY(writeFile(d + "/Y.EDF", ""));
        QVERIFY(writeFile(d + "/z.bdf", ""));
        QVERIFY(writeFile(d + "/.hidden.edf", ""));
        QVERIFY(writeFile(d + "/a/b/n.edf", ""));

        for (const QString& t : {QString("edf"), QString(".edf"), QString("*.edf")})
            QCOMPARE(FileUtilities::getFilesOfType(d, t, false, false), (QList<QString>{"x.edf", "Y.EDF"}));
        QCOMPARE(FileUtilities::getFilesOfTypes(d, {"bdf", "edf"}, false, true),
                 (QList<QString>{d + "/x.edf", d + "/Y.EDF", d + "/z.bdf"}));
        QCOMPARE(FileUtilities::getFilesOfTypes(d, {}, false, false),
                 (QList<QString>{".", "..", "a", "x.edf", "Y.EDF", "z.bdf"}));
        QCOMPARE(FileUtilities::getFilesOfType(d, "edf", true, false),
                 (QList<QString>{"x.edf", "Y.EDF", "a/b/n.edf"}));
        QCOMPARE(FileUtilities::getFilesOfType(d, "edf", true, true).last(), d + "/a/b/n.edf");
        QVERIFY(FileUtilities::getFilesOfType(d + "/missing", "edf", true, true).isEmpty());

        QCOMPARE(FileUtilities::GetSubfolders(d, false, true), (QList<QString>{"a/", "a/b/"}));
        QCOMPARE(FileUtilities::GetSubfolders(d, true, false), QList<QString>{d + "/a/"});
    }

    void symlinkLoopsAreNotFollowed()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        QVERIFY(QDir().mkpath(d + "/src/a/b"));
        QVERIFY(writeFile(d + "/src/a/f.edf", "data"));
        QVERIFY(QFile::link(d + "/src", d + "/src/a/b/loop"));
        QVERIFY(QFile::link(base.filePath("outside"), d + "/src/a/escape"));
        QVERIFY(QFile::link(base.filePath("outside/secret.txt"), d + "/src/a/secret.txt"));

        QCOMPARE(FileUtilities::GetSubfolders(d + "/src", false, true), (QList<QString>{"a/", "a/b/"}));
        const QList<QString> files = FileUtilities::getFilesOfType(d + "/src", "edf", true, false);
        QCOMPARE(files, QList<QString>{"a/f.edf"});

        FileUtilities::CopyFolderStructure(d + "/src", d + "/dst", true);
        QCOMPARE(FileUtilities::getFilesOfTypes(d + "/dst", {"edf", "txt"}, true, false), QList<QString>{"a/f.edf"});
        QVERIFY(QFileInfo(d + "/dst/a/b").isDir());
        QVERIFY(!QFileInfo::exists(d + "/dst/a/b/loop"));
        QVERIFY(!QFileInfo::exists(d + "/dst/a/escape"));
        QVERIFY(!QFileInfo::exists(d + "/dst/a/secret.txt"));

        // A relative source still copies: the listing gives absolute paths.
        QDir::setCurrent(d);
        FileUtilities::CopyFolderStructure("src", "dst2", true);
        QVERIFY(QFileInfo::exists(d + "/dst2/a/f.edf"));
    }

    // Opened as QFile::open would open it, except that a link is refused.
    void openWithoutFollowingLinks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QByteArray>("after"); // the file after writing "new"
        using M = QIODevice;
        QTest::newRow("write empties") << int(M::WriteOnly) << true << true << QByteArray("new");
        QTest::newRow("append keeps") << int(M::WriteOnly | M::Append) << true << true << QByteArray("old-contentnew");
        QTest::newRow("read-write keeps") << int(M::ReadWrite) << true << true << QByteArray("new-content");
        QTest::newRow("write creates") << int(M::WriteOnly) << false << true << QByteArray("new");
        QTest::newRow("new only, existing") << int(M::WriteOnly | M::NewOnly) << true << false << QByteArray("old-content");
        QTest::newRow("new only, missing") << int(M::WriteOnly | M::NewOnly) << false << true << QByteArray("new");
        QTest::newRow("existing only, missing") << int(M::WriteOnly | M::ExistingOnly) << false << false << QByteArray();
    }
    void openWithoutFollowingLinks()
    {
        QFETCH(int, mode);
        QFETCH(bool, exists);
        QFETCH(bool, opens);
        QFETCH(QByteArray, after);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("f.log");
        if (exists)
            QVERIFY(writeFile(path, "old-content"));
        {
            QFile file(path);
            QCOMPARE(FileUtilities::openWithoutFollowingLinks(file, QIODevice::OpenMode(mode)), opens);
            if (opens)
                QCOMPARE(file.write("new"), qint64(3));
        }
        QFile read(path);
        QCOMPARE(read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray(), after);

        // A link in its place is never opened, whatever it points to.
        QVERIFY(QFile::link(base.filePath("outside/secret.txt"), tmp.filePath("link.log")));
        QFile link(tmp.filePath("link.log"));
        QVERIFY(!FileUtilities::openWithoutFollowingLinks(link, QIODevice::OpenMode(mode)));
    }

    void clearAndRemove()
    {
        QTemporaryDir tmp;
        const QString d = tmp.path();
        QVERIFY(!FileUtilities::clearFolder(d + "/missing", false));
        QVERIFY(!QFileInfo::exists(d + "/missing"));
        QVERIFY(!FileUtilities::clearFolder(d + "/missing", true));

        QVERIFY(FileUtilities::createIfNotExists(d + "/c/d/e"));
        QVERIFY(FileUtilities::createIfNotExists(d + "/c/d/e"));
        QVERIFY(writeFile(d + "/c/d/e/f", "1"));
        QVERIFY(FileUtilities::clearFolder(d + "/c", false));
        QVERIFY(QFileInfo(d + "/c").isDir());
        QVERIFY(QDir(d + "/c").isEmpty());
        QVERIFY(FileUtilities::clearFolder(d + "/c", true));
        QVERIFY(!QFileInfo::exists(d + "/c"));

        // Clearing a link to a folder removes the link, never the target's content.
        QVERIFY(QFile::link(base.filePath("outside"), d + "/link"));
        QVERIFY(FileUtilities::clearFolder(d + "/link", true));
        QVERIFY(QFileInfo::exists(base.filePath("outside/secret.txt")));

        QVERIFY(!FileUtilities::removeFile(d + "/none"));
        QVERIFY(writeFile(d + "/ro", "1"));
        QFile::setPermissions(d + "/ro", QFile::ReadOwner);
        QVERIFY(FileUtilities::removeFile(d + "/ro"));
        QVERIFY(!QFileInfo::exists(d + "/ro"));
        // A removal that fails leaves the permissions as they were.
        QVERIFY(QDir().mkpath(d + "/keep/inner"));
        const auto before = QFileInfo(d + "/keep").permissions();
        QVERIFY(!FileUtilities::removeFile(d + "/keep"));
        QCOMPARE(QFileInfo(d + "/keep").permissions(), before);
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("nice");
        QTest::newRow("empty") << qint64(0) << "0 B";
        QTest::newRow("512 B") << qint64(512) << "512 B";
        QTest::newRow("exactly 1024 B") << qint64(1024) << "1024 B";
        QTest::newRow("1536 B") << qint64(1536) << "1.50 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1024.00 KB";
        QTest::newRow("3 GiB") << qint64(3) * 1024 * 1024 * 1024 << "3.00 GB";
        QTest::newRow("5 TiB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5.00 TB";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, nice);
        QTemporaryDir tmp;
        QFile f(tmp.filePath("f"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (!f.resize(bytes))
            QSKIP("the file system cannot hold a sparse file of this size");
        f.close();
        QCOMPARE(FileUtilities::filesize(f.fileName()), bytes);
        QCOMPARE(FileUtilities::filesizeNice(f.fileName()), nice);
        QCOMPARE(FileUtilities::filesizeNice(tmp.filePath("missing")), QString());
        QCOMPARE(FileUtilities::filesize(tmp.filePath("missing")), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestFileUtilities)
#include "tst_fileutilities.moc"
