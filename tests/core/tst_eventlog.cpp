#include "eventlog.h"

#include <QtTest>

class TestEventLog : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat_data();
    void lineFormat();
    void appendCreatesAndAppends();
    void appendFailsOnMissingFolder();
    void pendingIsBounded();
};

void TestEventLog::lineFormat_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "HPF" << "2" << QByteArray("1700000000123\tHPF\t2\r\n");
    QTest::newRow("empty type and value") << "" << "" << QByteArray("1700000000123\t\t\r\n");
    QTest::newRow("tab in type") << "a\tb" << "v" << QByteArray("1700000000123\ta b\tv\r\n");
    QTest::newRow("forged line in value")
        << "Note" << "x\r\n1\tStopRecord\t" << QByteArray("1700000000123\tNote\tx  1 StopRecord \r\n");
    QTest::newRow("unicode kept") << "Annotation" << QString::fromUtf8("Привет")
                                  << QString::fromUtf8("1700000000123\tAnnotation\tПривет\r\n").toUtf8();
    QTest::newRow("line separator") << "T" << QString(QChar(0x2028)) << QByteArray("1700000000123\tT\t \r\n");
}

void TestEventLog::lineFormat()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    QCOMPARE(EventLog::formatLine(1700000000123LL, type, value), line);
}

void TestEventLog::appendCreatesAndAppends()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.log");
    QVERIFY(EventLog::appendLine(path, EventLog::formatLine(1, "A", "x")));
    QVERIFY(EventLog::appendLine(path, EventLog::formatLine(2, "B", "y")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("1\tA\tx\r\n2\tB\ty\r\n"));
}

void TestEventLog::appendFailsOnMissingFolder()
{
    QTemporaryDir dir;
    QVERIFY(!EventLog::appendLine(dir.filePath("no/such/folder/rec.log"), "1\tA\t\r\n"));
}

void TestEventLog::pendingIsBounded()
{
    EventLog log;
    for (int i = 0; i < EventLog::MaxPendingItems + 5; ++i)
        log.queue(PendingLogItem{i, QString::number(i), "T", 0, false});
    QCOMPARE(log.pending().size(), EventLog::MaxPendingItems);
    QCOMPARE(log.pending().first().timeMs, 5);
    QCOMPARE(log.droppedCount(), 5);
    QCOMPARE(log.takePending().size(), EventLog::MaxPendingItems);
    QVERIFY(log.pending().isEmpty());
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
