/*
 * Tests NLogger's static and object logging and GlobalConsole's file logging, all landing in the
 * one file fixed by the first test. Each later test's expected line count includes the lines of
 * the tests before it: 1, 2, 4, 6, then 7. Paths later given to LogToFile, setLoggerPath,
 * enableLogging or the NLogger constructor are not written to. Lines read time, TAB, type where
 * there is one, TAB, message, each ending in CR LF.
 */
#include "globalconsole.h"
#include "nlogger.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The first path ever written fixes the log file for the whole process, so
// this executable walks through one file in order.
class TestNLogger : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString logFile;

    // Returns the file's lines without CR LF. A file not ending in CR LF yields a single marker
    // line instead, so any count or content check then fails visibly.
    QStringList fileLines()
    {
        QFile f(logFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QString all = QString::fromUtf8(f.readAll());
        if (!all.isEmpty() && !all.endsWith(QStringLiteral("\r\n")))
            return {QStringLiteral("<no CR LF at end>")};
        QStringList out = all.split(QStringLiteral("\r\n"));
        // Splitting text that ends in CR LF leaves one empty item last.
        out.removeLast();
        return out;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
    }

    void firstPathFixesTheFile()
    {
        const QString prefix = dir.filePath("app_");
        NLogger::LogTo("BLE", "lost", prefix);
        // The name is the prefix, today's date as yyyy.MM.dd, then .log.
        logFile = prefix + QDate::currentDate().toString("yyyy.MM.dd") + ".log";
        QVERIFY(QFile::exists(logFile));
        QStringList got = fileLines();
        QCOMPARE(got.size(), 1);
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\tBLE\tlost$").match(got[0]).hasMatch(),
                 qPrintable(got[0]));

        NLogger::LogToFile("elsewhere", dir.filePath("other.log"));
        // The other path is ignored: nothing is created there, and the line lands in the first
        // file.
        QVERIFY(!QFile::exists(dir.filePath("other.log")));
        got = fileLines();
        QCOMPARE(got.size(), 2);
        QVERIFY(got[1].endsWith("\telsewhere"));
    }

    void controlCharactersCannotForgeLines()
    {
        NLogger::setLoggerPath(dir.filePath("ignored_"));
        // CR, LF, TAB and other control characters are written as escapes, so one call adds
        // exactly one line.
        NLogger::Log("evil\r\n12:00:00.000\tforged\x01");
        NLogger::Log(QStringLiteral("T\tY"), QStringLiteral("typed"));
        const QStringList got = fileLines();
        QCOMPARE(got.size(), 4);
        QVERIFY2(got[2].endsWith("\tevil\\r\\n12:00:00.000\\tforged\\x01"), qPrintable(got[2]));
        // The type column is escaped too, so the one real TAB stays the separator.
        QVERIFY2(got[3].endsWith("\tT\\tY\ttyped"), qPrintable(got[3]));
    }

    void consoleFileLog()
    {
        // The path given here is not used. Console lines go to the fixed file, and the message is
        // the whole console line, its own time included, after the log's time.
        GlobalConsole::enableLogging(true, dir.filePath("console.log"));
        GlobalConsole::writeItem("a\nb", "BLE", QDateTime(QDate(2024, 1, 1), QTime(9, 5, 3, 7)));
        GlobalConsole::writeLine("plain", QDateTime(QDate(2024, 1, 1), QTime(9, 5, 3, 8)));
        GlobalConsole::enableLogging(false);
        // Written after logging is turned off, so the count stays at 6.
        GlobalConsole::writeLine("not logged");
        const QStringList got = fileLines();
        QCOMPARE(got.size(), 6);
        QVERIFY2(got[4].endsWith("\tBLE\t09:05:03.007 BLE a\\nb"), qPrintable(got[4]));
        // An untyped console line has no empty type column.
        QVERIFY2(got[5].endsWith("\t09:05:03.008 plain") && !got[5].contains("\t\t"), qPrintable(got[5]));
    }

    void loggerObject()
    {
        NLogger logger(dir.filePath("object.log"));
        // path() reports the constructor's path, though the line goes to the fixed file.
        QCOMPARE(logger.path(), dir.filePath("object.log"));
        logger.log("message", "TYPE");
        const QStringList got = fileLines();
        QCOMPARE(got.size(), 7);
        QVERIFY(got[6].endsWith("\tTYPE\tmessage"));

        const QString standard = NLogger().path();
        // Without a path, the name is a prefix, the date and the time to the millisecond, under
        // the Documents location.
        QVERIFY2(QRegularExpression("/[^/]*_\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}\\.log$")
                     .match(standard)
                     .hasMatch(),
                 qPrintable(standard));
        QVERIFY(standard.startsWith(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    }
};

QTEST_GUILESS_MAIN(TestNLogger)
#include "tst_nlogger.moc"
