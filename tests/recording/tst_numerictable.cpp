/*
 * Tests for a table of numbers kept as rows of cells under named columns, which can be saved and
 * loaded in a semicolon text form or a binary form and can also be appended to a file one row at a
 * time. Each slot builds a table in a temporary folder, drives it through its setters, saving,
 * loading or continuous recording, and compares the exact bytes on disk or the values read back.
 * Row-by-row recording is opened with startContinuousRecord, fed with writeLastLine and ended with
 * stopWriting. The file size limit case runs only on Linux, since it needs setrlimit and SIGXFSZ.
 */
#include "numerictablecsv.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when every byte was written, not merely when the file opened.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestNumericTable : public QObject
{
    Q_OBJECT
private slots:
    // Qt's test mode sends QStandardPaths lookups to test locations, so no run touches the user's
    // real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void setValueGrowsAndIgnoresBadColumns()
    {
        NumericTableCSV t;
        t.setHeaders({"a", "b", "c"});
        t.setValue(5, 0, 7);
        // Writing row 5 grows the table to 6 rows; the rows filled in before it hold 0.0 in every
        // column.
        QCOMPARE(t.count(), 6);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col)
                QCOMPARE(t.valueAt(col, row), QVariant(0.0));
        }
        QCOMPARE(t.valueAt(0, 5), QVariant(7));

        // Each of these targets a column or row that does not exist, and each is ignored, so the
        // count stays 6.
        t.setValue(7, 3, 1);  // column == headerCount
        t.setValue(7, -1, 1);
        t.setValue(-1, 0, 1);
        t.setValue(7, QStringLiteral("nope"), 1);
        QCOMPARE(t.count(), 6);

        NumericTableCSV two;
        two.setHeaders({"a", "b"});
        two.setValue(0, 1, 3.5);
        // A column past the headers still yields a valid QVariant, holding the int 0 rather than
        // 0.0.
        const QVariant outside = two.valueAt(2, 0);
        QVERIFY(outside.isValid());
        QCOMPARE(outside.typeId(), int(QMetaType::Int));
        QCOMPARE(outside.toInt(), 0);
        QCOMPARE(two.doubleValueAt(QStringLiteral("b"), 0), 3.5);
        // Column names are matched case-sensitively.
        QCOMPARE(two.columnIndex(QStringLiteral("B")), -1);

        t.setValue(1, "b", 2.0);
        t.setValue(3, "b", 4.0);
        // The end row is exclusive: rows 1 to 3 give the set 2.0, the filler 0.0 and the set 4.0.
        QCOMPARE(t.doubleValuesAt("b", 1, 4), (QList<double>{2.0, 0.0, 4.0}));
        // A negative start is taken as row 0 and an end of -1 as the row count, giving all 6 rows.
        QCOMPARE(t.valuesAt(1, -5, -1).size(), 6);
        QVERIFY(t.valuesAt(1, 4, 2).isEmpty());
        QVERIFY(t.valuesAt(9, 0, -1).isEmpty());

        // Clearing the values leaves the headers in place.
        t.resetValues();
        QCOMPARE(t.count(), 0);
        QCOMPARE(t.headerCount(), 3);
    }

    void textCells_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("double general 6 digits") << int(NumericTableCSV::Double) << QVariant(1234567.0) << QByteArray("1.23457e+06");
        QTest::newRow("double 0.5") << int(NumericTableCSV::Double) << QVariant(0.5) << QByteArray("0.5");
        QTest::newRow("double from text") << int(NumericTableCSV::Double) << QVariant(QStringLiteral("2.25")) << QByteArray("2.25");
        QTest::newRow("2 decimals") << int(NumericTableCSV::Double_2precision) << QVariant(12.0) << QByteArray("12.00");
        // A float input takes the same one-decimal path, so 0.34f prints as 0.3.
        QTest::newRow("1 decimal") << int(NumericTableCSV::Double_1precision) << QVariant(0.34f) << QByteArray("0.3");
        QTest::newRow("3 decimals") << int(NumericTableCSV::Double_3precision) << QVariant(-1.5) << QByteArray("-1.500");
        QTest::newRow("int rounds") << int(NumericTableCSV::Int) << QVariant(2.6) << QByteArray("3");
        QTest::newRow("int8 not narrowed in text") << int(NumericTableCSV::Int8) << QVariant(300) << QByteArray("300");
        QTest::newRow("int16 negative") << int(NumericTableCSV::Int16) << QVariant(-70000) << QByteArray("-70000");
        // An Int cell clamps 1e20 to the largest 32-bit int instead of wrapping.
        QTest::newRow("int clamps huge") << int(NumericTableCSV::Int) << QVariant(1e20) << QByteArray("2147483647");
        QTest::newRow("int64 exact") << int(NumericTableCSV::Int64) << QVariant(qint64(1765000000123LL)) << QByteArray("1765000000123");
        QTest::newRow("nan is an empty field") << int(NumericTableCSV::Double_2precision)
                                                << QVariant(std::numeric_limits<double>::quiet_NaN()) << QByteArray("");
        QTest::newRow("infinity in int column is empty") << int(NumericTableCSV::Int)
                                                         << QVariant(std::numeric_limits<double>::infinity()) << QByteArray("");
        // An unknown format value falls back to plain Double printing.
        QTest::newRow("format outside the list is double") << 42 << QVariant(0.125) << QByteArray("0.125");
    }

    void textCells()
    {
        QFETCH(int, format);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.csv");
        NumericTableCSV t;
        t.setHeaders({"v"});
        t.setCellFormat(0, NumericTableCSV::CellNumberFormat(format));
        t.setValue(0, 0, value);
        // The second argument true selects the text form, and false the binary form used in
        // binaryRoundTrip.
        QVERIFY(t.save(path, true));
        // Every cell, the last one included, is followed by ';', and lines end in a bare line
        // feed.
        QCOMPARE(readAll(path), QByteArray("v;\n") + text + ";\n");
    }

    void continuousRecordWritesRowsAsTheyCome()
    {
        QTemporaryDir dir;
        // The sub/folder parts do not exist yet, so starting the record must create them.
        const QString path = dir.filePath("sub/folder/rec.csv");
        NumericTableCSV t;
        t.setHeaders({"a", "b"});
        t.setCellFormat(0, NumericTableCSV::Int64);
        t.setValue(0, 0, qint64(99)); // rows present before the start are not written
        // The header line is written at once, and row 0, set earlier, is not written.
        QVERIFY(t.startContinuousRecord(path, true));
        QCOMPARE(readAll(path), QByteArray("a;b;\n"));

        t.setValue(1, 0, qint64(123));
        t.setValue(1, 1, 0.5);
        QVERIFY(t.writeLastLine());
        QCOMPARE(readAll(path), QByteArray("a;b;\n123;0.5;\n"));

        // Formats and columns changed after the header do not reach this file.
        t.setCellFormat(1, NumericTableCSV::Double_2precision);
        // Only the file's header fixes its columns and formats, so the extra column c and the
        // two-decimal format on b are not written here.
        t.setHeaders({"a", "b", "c"});
        t.setValue(0, 0, 7);
        t.setValue(0, 1, 0.5);
        t.setValue(0, 2, 9);
        QVERIFY(t.writeLastLine());
        QCOMPARE(readAll(path), QByteArray("a;b;\n123;0.5;\n7;0.5;\n"));
        QVERIFY(t.stopWriting());
        // Stopping twice fails the second time, and no row can be written once stopped.
        QVERIFY(!t.stopWriting());
        QVERIFY(!t.writeLastLine());

        // A new header write takes the current formats.
        const QString second = dir.filePath("second.csv");
        QVERIFY(t.startContinuousRecord(second, true));
        QVERIFY(t.writeLastLine());
        QVERIFY(t.stopWriting());
        QCOMPARE(readAll(second), QByteArray("a;b;c;\n7;0.50;9;\n"));
    }

    void continuousRecordFailures()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath("taken.csv");
        QVERIFY(writeFile(existing, "keep me"));
        NumericTableCSV t;
        t.setHeaders({"a"});
        t.setValue(0, 0, 1);
        // With the third argument false an existing file is refused and left untouched, and no
        // record is open afterwards.
        QVERIFY(!t.startContinuousRecord(existing, true, false));
        QVERIFY(!t.writeLastLine());
        QCOMPARE(readAll(existing), QByteArray("keep me"));

        // The default replaces, as a table's own record file may be rewritten.
        QVERIFY(t.startContinuousRecord(existing, true));
        QVERIFY(t.stopWriting());
        QCOMPARE(readAll(existing), QByteArray("a;\n"));

        // On Linux every write to /dev/full fails with no space left, so even the header cannot be
        // written.
        if (QFile::exists("/dev/full")) {
            QVERIFY(!t.startContinuousRecord("/dev/full", true));
            QVERIFY(!t.writeLastLine());
            QVERIFY(!t.stopWriting());
        }
    }

    void failedRowWriteIsCutBackAndStopsTheRecord()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a file size limit");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath("limited.csv");
        NumericTableCSV t;
        t.setHeaders({"a", "b"});
        QVERIFY(t.startContinuousRecord(path, true));
        t.setValue(0, 0, 1);
        QVERIFY(t.writeLastLine());
        const QByteArray good = readAll(path); // "a;b;\n1;0;\n"

        // A file size limit a few bytes past the good rows makes the next row
        // write only in part, as a full disk would.
        rlimit old {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // test process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        // The good rows take 10 bytes, so the limit is 14, and the 21-byte row
        // "123456789;987654321;\n" can only get 4 bytes in.
        limited.rlim_cur = rlim_t(good.size() + 4);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        t.setValue(1, 0, 123456789);
        t.setValue(1, 1, 987654321);
        const bool written = t.writeLastLine();
        t.setValue(2, 0, 2);
        // After the failed write the record is closed, so even this short row is refused.
        const bool afterFailure = t.writeLastLine();
        // The limit and handler are put back before any QVERIFY, since a failing check returns
        // early and would leave the limit in place for later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!written);
        QVERIFY(!afterFailure);
        QVERIFY(!t.stopWriting());
        // The partly written row has been cut off, leaving exactly the good bytes.
        QCOMPARE(readAll(path), good);
#endif
    }

    void destroyingTableKeepsWrittenRows()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("d.csv");
        {
            NumericTableCSV t;
            t.setHeaders({"a"});
            QVERIFY(t.startContinuousRecord(path, true));
            t.setValue(0, 0, 1.0);
            QVERIFY(t.writeLastLine());
        }
        // The rows already written survive the table's destruction, with no explicit stopWriting.
        QCOMPARE(readAll(path), QByteArray("a;\n1;\n"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite)); // not held open any more
    }

    void binaryRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.bin");
        NumericTableCSV t;
        t.setHeaders({"i8", "i16", "i32", "i64", "f2", "d"});
        t.setCellFormat(0, NumericTableCSV::Int8);
        t.setCellFormat(1, NumericTableCSV::Int16);
        t.setCellFormat(2, NumericTableCSV::Int32);
        t.setCellFormat(3, NumericTableCSV::Int64);
        t.setCellFormat(4, NumericTableCSV::Double_2precision);
        t.setValue(0, 0, 300);          // low 8 bits: 44
        t.setValue(0, 1, -2);
        t.setValue(0, 2, 2.4);          // rounds to 2
        t.setValue(0, 3, qint64(1) << 40);
        t.setValue(0, 4, 0.25);
        t.setValue(0, 5, -1.5);
        t.setValue(1, 2, 7);
        QVERIFY(t.save(path, false));

        // After the header come three lines for each column: its name, its stored type and its
        // byte size, ending with the sizes line. The two-decimal column is stored as a 4-byte
        // float and the column with no format set as an 8-byte double.
        QByteArray expected("[Binary]\ni8;i16;i32;i64;f2;d;\nint8;int16;int32;int64;float;double;\n1;2;4;8;4;8;\n");
        expected += QByteArray::fromHex("2c" "fffe" "00000002" "0000010000000000" "3e800000" "bff8000000000000");
        // Row 1 sets only the i32 column, so every other field is zero.
        expected += QByteArray::fromHex("00" "0000" "00000007" "0000000000000000" "00000000" "0000000000000000");
        QCOMPARE(readAll(path).toHex(), expected.toHex());

        NumericTableCSV back;
        QVERIFY(back.load(path));
        QCOMPARE(back.currentFilePath(), path);
        QCOMPARE(back.headerCount(), 6);
        QCOMPARE(back.count(), 2);
        QCOMPARE(back.valueAt(0, 0), QVariant(44));
        QCOMPARE(back.valueAt(1, 0), QVariant(-2));
        QCOMPARE(back.valueAt(2, 0), QVariant(2));
        QCOMPARE(back.valueAt(3, 0), QVariant(qint64(1) << 40));
        // The float column loads back as a QVariant of type Float, not double.
        QCOMPARE(back.valueAt(4, 0).typeId(), int(QMetaType::Float));
        QCOMPARE(back.valueAt(4, 0).toFloat(), 0.25f);
        QCOMPARE(back.valueAt(5, 0), QVariant(-1.5));
        QCOMPARE(back.valueAt(2, 1), QVariant(7));
        const QMap<int, NumericTableCSV::CellNumberFormat> formats = back.cellFormats();
        QCOMPARE(formats.value(4), NumericTableCSV::Double_2precision);
        // The Int32 column comes back with the Int format.
        QCOMPARE(formats.value(2), NumericTableCSV::Int);
        QCOMPARE(formats.value(5), NumericTableCSV::Double);

        // Written again, the loaded table gives the same bytes.
        const QString again = dir.filePath("again.bin");
        QVERIFY(back.save(again, false));
        // Saving the loaded table gives the same bytes as the first save.
        QCOMPARE(readAll(again), readAll(path));
    }

    void binaryIncompleteLastRecordReadsZeros()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cut.bin");
        QByteArray bytes("[Binary]\na;b;\nint16;int32;\n2;4;\n");
        // After the header there are 9 bytes against a 6-byte record, so the second record holds
        // the int16's 2 bytes and only 1 of the int32's 4.
        bytes += QByteArray::fromHex("0005" "00000006" "0007" "00");
        QVERIFY(writeFile(path, bytes));
        NumericTableCSV t;
        QVERIFY(t.load(path));
        QCOMPARE(t.count(), 2);
        QCOMPARE(t.valueAt(0, 1), QVariant(7));
        // The cut-off int32 reads as 0 rather than making the load fail.
        QCOMPARE(t.valueAt(1, 1), QVariant(0));
    }

    void textLoad()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.csv");
        // This input mixes CRLF endings, a comma decimal, a row with no trailing ';' and a blank
        // line; the blank line yields no row.
        QVERIFY(writeFile(path, "x;y;\r\n1,5;2\r\n\r\n3;4;\n"));
        NumericTableCSV t;
        QVERIFY(t.load(path));
        QCOMPARE(t.headers(), (QList<QString>{"x", "y"}));
        QCOMPARE(t.count(), 2);
        QCOMPARE(t.doubleValueAt("x", 0), 1.5);
        QCOMPARE(t.doubleValueAt("y", 0), 2.0);
        QCOMPARE(t.doubleValueAt("x", 1), 3.0);
        QCOMPARE(t.doubleValueAt("y", 1), 4.0);
        // Text-loaded cells stay as QString values; doubleValueAt converts them when asked.
        QCOMPARE(t.valueAt(0, 0).typeId(), int(QMetaType::QString));

        // A loaded row shorter than the header is lengthened, not overrun.
        QVERIFY(writeFile(path, "a;b;c;\n1\n"));
        QVERIFY(t.load(path));
        t.setValue(0, 2, 5);
        QCOMPARE(t.valueAt(2, 0), QVariant(5));
        QCOMPARE(t.valueAt(1, 0), QVariant(0.0));
    }

    void loadFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("seven bytes") << QByteArray("a;b;c;d") << true;
        QTest::newRow("text without line feed") << QByteArray("a;b;c;d;e;f") << true;
        // Two names against one type line.
        QTest::newRow("binary counts differ") << QByteArray("[Binary]\na;b;\nint8;\n1;\n") << true;
        QTest::newRow("binary unknown type") << QByteArray("[Binary]\na;\nint128;\n16;\n\x01\x02") << true;
    }

    void loadFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.csv");
        if (create)
            QVERIFY(writeFile(path, content));
        NumericTableCSV t;
        t.setHeaders({"old"});
        t.setValue(0, 0, 1);
        // A failed load empties the table, yet currentFilePath still reports the path that was
        // tried.
        QVERIFY(!t.load(path));
        QCOMPARE(t.count(), 0);
        QCOMPARE(t.currentFilePath(), path);
    }

    void saveRefusesEmptyAndReplacesWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("s.csv");
        NumericTableCSV t;
        // Saving is refused both with no headers and with headers but no rows, and in both cases
        // no file is created.
        QVERIFY(!t.save(path, true));
        t.setHeaders({"a"});
        QVERIFY(!t.save(path, true));
        QVERIFY(!QFile::exists(path));

        QVERIFY(writeFile(path, "an older and much longer table\n"));
        t.setValue(0, 0, 1);
        QVERIFY(t.save(path, true));
        // The longer older content is replaced whole, leaving no tail of it.
        QCOMPARE(readAll(path), QByteArray("a;\n1;\n"));
        // No temporary or backup file is left beside the saved one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"s.csv"});

        QVERIFY(writeFile(dir.filePath("plainfile"), "x"));
        // A path whose parent is a plain file cannot be saved.
        QVERIFY(!t.save(dir.filePath("plainfile/inside.csv"), true));
    }
};

QTEST_GUILESS_MAIN(TestNumericTable)
#include "tst_numerictable.moc"
