// ConfinedFolder: files named inside a folder are opened, created, appended,
// replaced and removed there, and nowhere else when a folder on their way has
// been swapped for a link since the folder was opened (as a local process
// renaming entries between a name's check and its use would do); both with
// openat2 and with the walk of components that serves kernels without it.
#include "confinedfolder.h"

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

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestConfinedFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir* base = nullptr;
    QString data;    // the confined folder
    QString outside; // what the links lead to

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        QFETCH_GLOBAL(bool, walk);
        ConfinedFolder::setComponentWalkForced(walk);
        base = new QTemporaryDir;
        QVERIFY(base->isValid());
        data = base->filePath("data");
        outside = base->filePath("outside");
        QVERIFY(QDir().mkpath(data + "/sub"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(data + "/sub/file", "INSIDE"));
        QVERIFY(writeFile(outside + "/file", "SECRET"));
    }
    void cleanup()
    {
        ConfinedFolder::setComponentWalkForced(false);
        delete base;
        base = nullptr;
    }
    void initTestCase_data()
    {
        QTest::addColumn<bool>("walk");
        QTest::newRow("openat2") << false;
        QTest::newRow("component walk") << true;
    }

    void filesInsideAreReachedInEveryForm()
    {
        const ConfinedFolder folder(data);
        QVERIFY(folder.isValid());
        QFile read;
        QVERIFY(folder.open("sub/file", ConfinedFolder::Mode::Read, read));
        QCOMPARE(read.readAll(), QByteArray("INSIDE"));

        QVERIFY(folder.makeFolders("new/deeper"));
        QFile created;
        QVERIFY(folder.open("./new//deeper/made", ConfinedFolder::Mode::CreateNew, created));
        QCOMPARE(created.write("one"), 3);
        created.close();
        QFile again;
        QString error;
        QVERIFY(!folder.open("new/deeper/made", ConfinedFolder::Mode::CreateNew, again, &error));
        QVERIFY(!error.isEmpty());
        QFile appended;
        QVERIFY(folder.open("new/deeper/made", ConfinedFolder::Mode::Append, appended));
        QCOMPARE(appended.write("two"), 3);
        appended.close();
        QCOMPARE(readFile(data + "/new/deeper/made"), QByteArray("onetwo"));

        QVERIFY(folder.writeAtomically("new/deeper/made", "whole"));
        QCOMPARE(readFile(data + "/new/deeper/made"), QByteArray("whole"));
        QCOMPARE(QDir(data + "/new/deeper").entryList(QDir::Files | QDir::Hidden), QStringList{"made"});
        QVERIFY(folder.remove("new/deeper/made"));
        QVERIFY(!QFile::exists(data + "/new/deeper/made"));
        QVERIFY(!folder.remove("new/deeper")); // a folder is not a file
        // A tree goes whole; a link in it goes itself, not what it names.
        QVERIFY(writeFile(data + "/new/deeper/x", "x"));
        QVERIFY(QFile::link(outside, data + "/new/deeper/away"));
        QVERIFY(folder.removeTree("new"));
        QVERIFY(!QFileInfo::exists(data + "/new"));
        QCOMPARE(readFile(outside + "/file"), QByteArray("SECRET"));

        QCOMPARE(folder.nameOf(data + "/sub/file"), QStringLiteral("sub/file"));
        QCOMPARE(folder.nameOf(QDir(data).canonicalPath() + "/sub/file"), QStringLiteral("sub/file"));
        QCOMPARE(folder.nameOf(outside + "/file"), QString());
        QCOMPARE(folder.nameOf(data), QString());
    }

    void namesThatLeadOutAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../outside/file";
        QTest::newRow("parent inside") << "sub/../../outside/file";
        QTest::newRow("absolute") << QString(outside + "/file");
        QTest::newRow("empty") << "";
        QTest::newRow("control character") << "sub/fi\nle";
    }

    void namesThatLeadOutAreRefused()
    {
        QFETCH(QString, name);
        const ConfinedFolder folder(data);
        QFile file;
        QString error;
        QVERIFY(!folder.open(name, ConfinedFolder::Mode::Read, file, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!folder.open(name, ConfinedFolder::Mode::Append, file));
        QVERIFY(!folder.writeAtomically(name, "x"));
        QVERIFY(!folder.remove(name));
        QCOMPARE(readFile(outside + "/file"), QByteArray("SECRET"));
    }

    // The folder is opened (and a name checked) first; then "sub" is swapped
    // for a link to the outside folder, or its file for a link to the file
    // outside. Nothing out there is read, written or deleted.
    void swappedEntriesLeadNowhere_data()
    {
        QTest::addColumn<QString>("swapped"); // the entry replaced by a link
        QTest::addColumn<QString>("name");    // the name used afterwards
        QTest::newRow("folder on the way") << "sub" << "sub/file";
        QTest::newRow("file itself") << "sub/file" << "sub/file";
    }

    void swappedEntriesLeadNowhere()
    {
        QFETCH(QString, swapped);
        QFETCH(QString, name);
        const ConfinedFolder folder(data);
        QVERIFY(QDir().rename(data + '/' + swapped, data + '/' + swapped + ".moved"));
        const QString target = swapped == "sub" ? outside : outside + "/file";
        QVERIFY(QFile::link(target, data + '/' + swapped));

        QFile read;
        QVERIFY(!folder.open(name, ConfinedFolder::Mode::Read, read));
        QFile appended;
        QVERIFY(!folder.open(name, ConfinedFolder::Mode::Append, appended));
        QFile created;
        QVERIFY(!folder.open("sub/new", ConfinedFolder::Mode::CreateNew, created) || swapped != "sub");
        QVERIFY(folder.openDescriptor(name, ConfinedFolder::Mode::Read) < 0);
        if (swapped == "sub") {
            QVERIFY(!folder.makeFolders("sub/deeper"));
            QVERIFY(!folder.writeAtomically(name, "REPLACED"));
            QVERIFY(!folder.remove(name));
            QVERIFY(!folder.removeTree(name));
            // The link itself is what a removal of the folder's name removes.
            QVERIFY(folder.removeTree("sub"));
            QVERIFY(!QFileInfo(data + "/sub").isSymLink() && !QFileInfo::exists(data + "/sub"));
        } else {
            // The link is replaced or removed itself; what it names stays.
            QVERIFY(folder.writeAtomically(name, "REPLACED"));
            QVERIFY(!QFileInfo(data + "/sub/file").isSymLink());
            QVERIFY(folder.remove(name));
        }

        QCOMPARE(readFile(outside + "/file"), QByteArray("SECRET"));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"file"});
    }
};

QTEST_GUILESS_MAIN(TestConfinedFolder)
#include "tst_confinedfolder.moc"
