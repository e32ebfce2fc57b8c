/*
 * Tests KVDWriter, which writes a semicolon-separated table: a header line of column names, then
 * one line per row, with every line ending in ';'. Each test opens a writer on a file in a fresh
 * temporary folder. It fills a row with setValue by column name, at the index that rowCount gives,
 * and commits the row with writeLastLine. It then compares the file's bytes with text built by the
 * helpers below. The columns are the timestamp, six per channel, seven shared ones, any extras,
 * and, when asked for, one quality column per channel.
 */
#include "globalconsole.h"
#include "kvdwriter.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty expectation rather than failing here.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splitting text that ends in '\n' leaves one empty trailing element; dropping it makes size() the
// number of written lines.
QList<QByteArray> lines(const QString& path)
{
    QList<QByteArray> result = readAll(path).split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Builds a run of identical fields, e.g. repeat("0.00;", 3) gives "0.00;0.00;0.00;".
QByteArray repeat(const QByteArray& field, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += field;
    return out;
}

} // namespace

class TestKVDWriter : public QObject
{
    Q_OBJECT
private slots:
    // Qt's test mode points QStandardPaths at test-only locations, so these tests do not touch the
    // user's real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void headerAndRowsByteForByte()
    {
        QTemporaryDir dir;
        // The "rec" subfolder does not exist in the fresh temporary folder, so a passing open also
        // shows that the writer creates the missing folder.
        const QString path = dir.filePath("rec/2026.01.02-03.04.05.kvd");
        KVDWriter w;
        QVERIFY(w.open(path, {"Fp1", "Fp2"}, {}, true));
        QCOMPARE(w.path(), path);
        // Two channels with quality give 1 + 6·2 + 7 + 2 = 22 columns. The header is on disk as
        // soon as open returns, before any row is written.
        const QByteArray header =
            "timestamp;alpha_Fp1;beta_Fp1;gamma_Fp1;delta_Fp1;theta_Fp1;spectrum_power_Fp1;"
            "alpha_Fp2;beta_Fp2;gamma_Fp2;delta_Fp2;theta_Fp2;spectrum_power_Fp2;"
            "meditation;meditation_thr_min;meditation_thr_max;concentration;concentration_thr_min;"
            "concentration_thr_max;spectrum_power;Q_Fp1;Q_Fp2;\n";
        QCOMPARE(readAll(path), header);

        // The pipeline's way: row index from rowCount, values by name, then write.
        int row = w.rowCount();
        QCOMPARE(row, 0);
        w.setValue(row, "timestamp", qint64(1767322800123LL));
        QVERIFY(w.writeLastLine());
        // Unset cells are not left empty: the integer timestamp is written as is, the 19 float
        // columns (12 per-channel and 7 shared) use two decimals, and both quality columns are
        // integers.
        const QByteArray first = "1767322800123;" + repeat("0.00;", 19) + "0;0;\n";
        QCOMPARE(readAll(path), header + first);

        row = w.rowCount();
        QCOMPARE(row, 1);
        w.setValue(row, "timestamp", qint64(1767322800223LL));
        w.setValue(row, "alpha_Fp2", 0.25f);
        w.setValue(row, "meditation", 12.0);
        w.setValue(row, "Q_Fp2", 87);
        // An unknown column name is ignored and does not disturb the row.
        w.setValue(row, "no_such_column", 5.0);
        QVERIFY(w.writeLastLine());
        // alpha_Fp2 is float column 7 (after the six Fp1 columns), so six zeros precede it. Five
        // more Fp2 columns follow, then meditation, then the six shared columns after it, then the
        // quality values Q_Fp1 = 0 and Q_Fp2 = 87.
        const QByteArray second = "1767322800223;" + repeat("0.00;", 6) + "0.25;" + repeat("0.00;", 5)
                                  + "12.00;" + repeat("0.00;", 6) + "0;87;\n";
        QCOMPARE(readAll(path), header + first + second);
        QCOMPARE(w.rowCount(), 2);

        // A row already in the file is not touched again.
        w.setValue(0, "alpha_Fp1", 1.0);
        QVERIFY(w.close());
        // A second close reports failure because the writer is no longer open.
        QVERIFY(!w.close());
        // The late setValue on row 0 left the file unchanged even through close.
        QCOMPARE(readAll(path), header + first + second);
    }

    void columnLayout_data()
    {
        QTest::addColumn<QList<QString>>("channels");
        QTest::addColumn<QList<QString>>("extras");
        QTest::addColumn<bool>("quality");
        QTest::addColumn<QByteArray>("emptyRow");
        QTest::newRow("two channels, no extras, no quality")
            << QList<QString>{"A", "B"} << QList<QString>{} << false << QByteArray("5;" + repeat("0.00;", 19) + "\n");
        QTest::newRow("one channel, one extra, quality")
            << QList<QString>{"A"} << QList<QString>{"myIndex"} << true << QByteArray("5;" + repeat("0.00;", 14) + "0;\n");
    }

    void columnLayout()
    {
        QFETCH(QList<QString>, channels);
        QFETCH(QList<QString>, extras);
        QFETCH(bool, quality);
        QFETCH(QByteArray, emptyRow);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.kvd");
        KVDWriter w;
        QVERIFY(w.open(path, channels, extras, quality));
        const QList<QString> names = w.columnNames();
        // For one channel, one extra and quality: 1 + 6 + 7 + 1 + 1 = 16 columns.
        QCOMPARE(names.size(), 1 + 6 * channels.size() + 7 + extras.size() + (quality ? channels.size() : 0));
        if (!extras.isEmpty())
            QCOMPARE(names.at(names.size() - 2), extras.first()); // extras sit before the quality columns
        // Row 0 is used directly because a fresh writer's rowCount is 0.
        w.setValue(0, "timestamp", qint64(5));
        QVERIFY(w.writeLastLine());
        QCOMPARE(lines(path).value(1) + "\n", emptyRow);
    }

    void columnNamesAreCleanAndUnique()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("names.kvd");
        KVDWriter w;
        // Covers a repeated channel, separators inside names, and an extra that collides with the
        // shared "meditation" column.
        QVERIFY(w.open(path, {"O1", "O1", "A;B", "C\nD"}, {"meditation", "x\r;y"}, true));
        const QList<QByteArray> fileLines = lines(path);
        QCOMPARE(fileLines.size(), 1);
        const QList<QByteArray> fields = fileLines.first().split(';');
        QCOMPARE(fields.last(), QByteArray()); // the header ends in ";"
        const QList<QByteArray> names = fields.mid(0, fields.size() - 1);
        // 1 timestamp + 24 per-channel + 7 shared + 2 extras + 4 quality = 38 names.
        QCOMPARE(names.size(), 1 + 6 * 4 + 7 + 2 + 4);
        QCOMPARE(QSet<QByteArray>(names.begin(), names.end()).size(), names.size());
        for (const QByteArray& name : names)
            QVERIFY2(!name.contains('\r') && !name.contains('\n'), name.constData());
        QVERIFY(names.contains("alpha_A_B"));
        QVERIFY(names.contains("alpha_C_D"));
        // Both '\r' and ';' become '_', so "x\r;y" turns into "x__y".
        QVERIFY(names.contains("x__y"));

        // The pipeline still reaches every column by the names it built; a name
        // given twice fills its columns in order within a row.
        const int row = w.rowCount();
        w.setValue(row, "alpha_O1", 1.0);
        w.setValue(row, "alpha_O1", 2.0);
        // The raw name "alpha_A;B" still reaches the column that the header spells "alpha_A_B".
        w.setValue(row, "alpha_A;B", 3.0);
        w.setValue(row, "meditation", 4.0);
        w.setValue(row, "meditation", 5.0);
        QVERIFY(w.writeLastLine());
        const QList<QByteArray> values = lines(path).at(1).split(';');
        // The trailing ';' adds one empty field after the last value.
        QCOMPARE(values.size(), names.size() + 1);
        QCOMPARE(values.at(names.indexOf("alpha_O1")), QByteArray("1.00"));
        QCOMPARE(values.at(names.lastIndexOf("alpha_O1_2")), QByteArray("2.00"));
        QCOMPARE(values.at(names.indexOf("alpha_A_B")), QByteArray("3.00"));
        QCOMPARE(values.at(names.indexOf("meditation")), QByteArray("4.00"));
        QCOMPARE(values.at(names.indexOf("meditation_2")), QByteArray("5.00"));
        QVERIFY(w.close());
    }

    void refusalsAndNoOps()
    {
        QTemporaryDir dir;
        KVDWriter none;
        // With no channels, open refuses and creates no file.
        QVERIFY(!none.open(dir.filePath("x.kvd"), {}, {"e"}, true));
        QVERIFY(!QFile::exists(dir.filePath("x.kvd")));
        QCOMPARE(none.path(), QString());
        none.setValue(0, "timestamp", 1);
        QCOMPARE(none.rowCount(), 0);
        QVERIFY(!none.writeLastLine());
        QVERIFY(!none.close());

        KVDWriter noPath;
        QVERIFY(!noPath.open(QString(), {"A"}, {}, false));
        noPath.setValue(noPath.rowCount(), "timestamp", 1);
        QVERIFY(!noPath.writeLastLine());
        // With no path, setValue still adds a row in memory and rowCount becomes 1, although
        // nothing can be written.
        QCOMPARE(noPath.rowCount(), 1);
        QVERIFY(!noPath.close());

        // A recording never overwrites another one's table.
        const QString taken = dir.filePath("taken.kvd");
        {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier recording\n");
        }
        KVDWriter second;
        QVERIFY(!second.open(taken, {"A"}, {}, true));
        second.setValue(0, "timestamp", 1);
        QVERIFY(!second.writeLastLine());
        QVERIFY(!second.close());
        QCOMPARE(readAll(taken), QByteArray("earlier recording\n"));
        // The refusal is reported on the global console with this prefix.
        QVERIFY(GlobalConsole::currentText().contains(QStringLiteral("KVDWriter: cannot create")));
    }
};

QTEST_GUILESS_MAIN(TestKVDWriter)
#include "tst_kvdwriter.moc"
