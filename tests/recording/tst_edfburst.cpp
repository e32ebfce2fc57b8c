#include "edffilelibrary.h"
#include "edffixture.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "filesizelimit.h"
#include "monotonicclock.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Records that come faster than real time: the writer holds some back and writes them together,
// and the file on disk stays a valid recording of the records it counts at every moment.

namespace {

QList<QList<float>> second(int channels, int rate, int index)
{
    QList<QList<float>> b(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < rate; ++i)
            b[c] << float(index * 10 + c) + float(i % 7);
    return b;
}

// The records the header counts, checked against the file's size (-1 when they disagree).
int countedRecords(const QString& path, int channels, int rate)
{
    const QByteArray file = readBytes(path);
    const qint64 header = qint64(channels + 2) * 256;
    const qint64 record = EdfFileLibrary::AnnotationBytesPerRecord + qint64(channels) * rate * 2;
    bool ok = false;
    const int count = file.mid(236, 8).trimmed().toInt(&ok);
    return ok && file.size() == header + count * record ? count : -1;
}

} // namespace

class TstEdfBurst : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    qint64 clockMs = 1000000;
    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void init()
    {
        clockMs = 1000000;
        MonotonicClock::setSource([this] { return clockMs; });
    }
    void cleanup() { MonotonicClock::resetSource(); }

    // 8 channels at 1000 Hz: records of 16300 bytes, 16 of them held at most.
    void burstIsHeldThenWrittenTogether_data()
    {
        QTest::addColumn<int>("stepMs"); // between records
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("onDisk"); // counted once the last is delivered
        QTest::addColumn<qint64>("dueMs");
        QTest::addColumn<bool>("byClose"); // the close writes what is held
        QTest::newRow("real time") << 1000 << 20 << 20 << qint64(-1) << false;
        QTest::newRow("a burst") << 0 << 20 << 8 << qint64(250) << false;
        QTest::newRow("a burst, then the close") << 0 << 20 << 8 << qint64(250) << true;
        QTest::newRow("a burst beyond the held memory") << 0 << 30 << 24 << qint64(250) << false;
        // Records 1..13 in the first interval (9..13 held), 14..26 in the next (22..26 held).
        QTest::newRow("an interval over") << 20 << 26 << 21 << qint64(10) << false;
    }
    void burstIsHeldThenWrittenTogether()
    {
        QFETCH(int, stepMs);
        QFETCH(int, records);
        QFETCH(int, onDisk);
        QFETCH(qint64, dueMs);
        QFETCH(bool, byClose);
        const QString p = path(QStringLiteral("burst-%1-%2-%3.edf").arg(stepMs).arg(records).arg(byClose));
        EDFWriter w(p, channelLabels(8), 1000, {}, {});
        QVERIFY(w.isFileOpen());
        for (int k = 0; k < records; ++k) {
            if (k > 0)
                clockMs += stepMs;
            QVERIFY(w.addAnnotation(QStringLiteral("r%1").arg(k), -1, -1) >= 0);
            QVERIFY(w.writeData(second(8, 1000, k)));
        }
        QCOMPARE(w.getDurationSeconds(), float(records));
        QCOMPARE(countedRecords(p, 8, 1000), onDisk);
        QCOMPARE(w.msUntilHeldWrite(), dueMs);
        if (!byClose) {
            QVERIFY(w.writeHeldRecords());
            QCOMPARE(countedRecords(p, 8, 1000), records);
            QCOMPARE(w.msUntilHeldWrite(), qint64(-1));
        }
        QVERIFY(w.close());
        QCOMPARE(countedRecords(p, 8, 1000), records);

        EDFReader r(p);
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.getSeconds(), double(records));
        const QList<float> ch5 = r.getChannelDataFloat(5, 0, records * 1000);
        for (int k = 0; k < records; ++k)
            QCOMPARE(ch5.at(k * 1000 + 3), float(k * 10 + 5 + 3));
        // Each annotation in the record it was given before, none twice.
        QMap<qint64, QString> expected;
        for (int k = 0; k < records; ++k)
            expected.insert(qint64(k) * 1000, QStringLiteral("r%1").arg(k));
        QCOMPARE(r.getAnnotations(), expected);
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QCOMPARE(list.size(), qsizetype(records));
    }

    // 2 channels at 100 Hz: records of 700 bytes. Eight go out at once, six are held; the disk takes
    // three and a part of the fourth.
    void heldRecordsOnAFullDisk()
    {
        const QString p = path(QStringLiteral("held-full.edf"));
        const qint64 header = 4 * 256;
        const qint64 record = EdfFileLibrary::AnnotationBytesPerRecord + 2 * 100 * 2;
        EDFWriter w(p, channelLabels(2), 100, {}, {});
        QVERIFY(w.isFileOpen());
        for (int k = 0; k < 14; ++k) {
            QVERIFY(w.addAnnotation(QStringLiteral("r%1").arg(k), -1, -1) >= 0);
            QVERIFY(w.writeData(second(2, 100, k)));
        }
        QCOMPARE(countedRecords(p, 2, 100), 8);
        // An earlier onset given now goes into the next record, after the held ones.
        QCOMPARE(w.addAnnotation(QStringLiteral("early"), 500, -1), 500);
        {
            FileSizeLimit limit(header + 11 * record + 100);
            QVERIFY(limit.active);
            QVERIFY(!w.writeHeldRecords());
            QVERIFY(w.hasFailed());
            QCOMPARE(w.getDurationSeconds(), 11.0f);
            QVERIFY(!w.writeData(second(2, 100, 14)));
            QVERIFY(!w.close());
        }
        QCOMPARE(QFileInfo(p).size(), header + 11 * record);
        QCOMPARE(countedRecords(p, 2, 100), 11);
        // What the lost records carried is handed back, in onset order.
        QStringList left;
        QList<qint64> leftOnsets;
        for (const EDFWriter::UnstoredAnnotation& a : w.unstoredAnnotations()) {
            left << a.text;
            leftOnsets << a.onsetMs;
        }
        QCOMPARE(left, (QStringList{"early", "r11", "r12", "r13"}));
        QCOMPARE(leftOnsets, (QList<qint64>{500, 11000, 12000, 13000}));

        EDFReader r(p);
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.getSeconds(), 11.0);
        QCOMPARE(r.getAnnotations().size(), 11);
        QCOMPARE(r.getAnnotations().value(10000), QStringLiteral("r10"));
        QCOMPARE(r.getChannelDataFloat(1, 1000, 1).value(0), float(100 + 1));
    }
};

QTEST_GUILESS_MAIN(TstEdfBurst)
#include "tst_edfburst.moc"
