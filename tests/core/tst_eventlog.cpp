/*
 * Tests the event log's line writing and pending queue. Each line is time, type and value joined
 * by tabs and ended by CRLF, with tabs and line breaks inside a field turned into spaces. Lines
 * are appended to a file, which is created if needed, and appending fails when the folder is
 * missing. Pending items are capped both in count and in bytes: the oldest are dropped and
 * counted. Client items are refused when type plus value exceed a UTF-8 byte limit.
 */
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
    void pendingIsBoundedInBytes();
    void clientItemLimits_data();
    void clientItemLimits();
};

void TestEventLog::lineFormat_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "HPF" << "2" << QByteArray("1700000000123\tHPF\t2\r\n");
    QTest::newRow("empty type and value") << "" << "" << QByteArray("1700000000123\t\t\r\n");
    // A raw tab would add a column, so the expected line has a space in its place.
    QTest::newRow("tab in type") << "a\tb" << "v" << QByteArray("1700000000123\ta b\tv\r\n");
    // Without escaping, the CR and LF would start a second, forged line. Here each becomes a space
    // ("x  1") and the tabs become spaces, so the value stays one field on one line.
    QTest::newRow("forged line in value")
        << "Note" << "x\r\n1\tStopRecord\t" << QByteArray("1700000000123\tNote\tx  1 StopRecord \r\n");
    QTest::newRow("unicode kept") << "Annotation" << QString::fromUtf8("Привет")
                                  << QString::fromUtf8("1700000000123\tAnnotation\tПривет\r\n").toUtf8();
    // U+2028 counts as a line break, so it is expected as a single space too.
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
    // The first call creates the file and this one appends to it, so the read-back holds both
    // lines in order.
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
    // Five more than the cap are queued, so the five oldest (timeMs 0 to 4) are dropped. That
    // leaves timeMs 5 first and a drop count of 5.
    for (int i = 0; i < EventLog::MaxPendingItems + 5; ++i)
        log.queue(PendingLogItem{i, QString::number(i), "T", 0, false});
    QCOMPARE(log.pending().size(), EventLog::MaxPendingItems);
    QCOMPARE(log.pending().first().timeMs, 5);
    QCOMPARE(log.droppedCount(), 5);
    // takePending hands over every item and leaves the queue empty.
    QCOMPARE(log.takePending().size(), EventLog::MaxPendingItems);
    QVERIFY(log.pending().isEmpty());
}

// Items kept for the next recording hold their bytes: a few big ones cannot
// take more than the budget, and the newest stay.
void TestEventLog::pendingIsBoundedInBytes()
{
    EventLog log;
    const QString big(64 * 1024, u'x');
    for (int i = 0; i < 100; ++i)
        log.queue(PendingLogItem{i, big, "T", 0, false});
    qsizetype held = 0;
    for (const PendingLogItem& item : log.pending())
        held += (item.value.size() + item.type.size()) * qsizetype(sizeof(QChar));
    QVERIFY(held <= EventLog::MaxPendingBytes);
    QCOMPARE(log.pendingBytes() >= held, true);
    QVERIFY(log.pendingBytes() <= EventLog::MaxPendingBytes);
    QCOMPARE(log.pending().last().timeMs, 99);
    QCOMPARE(log.droppedCount(), 100 - int(log.pending().size()));
    // The budget takes a full count of items of the largest size a client may give.
    QVERIFY(EventLog::MaxPendingBytes >= 100 * EventLog::MaxItemBytes * qsizetype(sizeof(QChar)));
    log.takePending();
    QCOMPARE(log.pendingBytes(), 0);
}

void TestEventLog::clientItemLimits_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fits");
    // "User" takes 4 bytes, so this value fills the limit exactly; the next row is one byte over.
    QTest::newRow("the largest") << "User" << QString(EventLog::MaxItemBytes - 4, u'x') << true;
    QTest::newRow("one byte more") << "User" << QString(EventLog::MaxItemBytes - 3, u'x') << false;
    QTest::newRow("the type counts") << QString(EventLog::MaxItemBytes, u't') << "v" << false;
    // Each é is 2 bytes in UTF-8, so this many go over the byte limit even though there are fewer
    // characters than the limit.
    QTest::newRow("UTF-8 bytes, not characters") << "" << QString(EventLog::MaxItemBytes / 2 + 1, QChar(0x00E9))
                                                 << false;
}

void TestEventLog::clientItemLimits()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(bool, fits);
    const QString refusal = EventLog::logItemTooLong(type, value);
    QCOMPARE(refusal.isEmpty(), fits);
    if (!fits)
        QVERIFY2(refusal.contains(QString::number(EventLog::MaxItemBytes)), qPrintable(refusal));
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
