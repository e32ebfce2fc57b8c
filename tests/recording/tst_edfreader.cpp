#include "edffixture.h"
#include "edfreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

class TstEdfReader : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString put(const QString& name, const EdfFixture& f)
    {
        const QString p = dir.filePath(name);
        writeBytes(p, f.build());
        return p;
    }

private slots:
    void plainAndPlusVariants_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::addColumn<bool>("plus");
        QTest::newRow("edf") << false << false;
        QTest::newRow("edf+") << false << true;
        QTest::newRow("bdf") << true << false;
        QTest::newRow("bdf+") << true << true;
    }
    void plainAndPlusVariants()
    {
        QFETCH(bool, bdf);
        QFETCH(bool, plus);
        EdfFixture f;
        f.bdf = bdf;
        f.plus = plus;
        f.annotationSamples = bdf ? 38 : 57;
        f.labels = {"O1", "O2"};
        f.samplesPerRecord = {10, 10};
        f.patient = plus ? "P-17 M 02-JAN-1980 Jane_Roe" : "plain patient text";
        f.digital = [bdf](int s, int i) { return (bdf ? 100000 : 100) * (s + 1) - i; };
        EDFReader r(put(QStringLiteral("variant-%1-%2").arg(bdf).arg(plus), f));
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.channelAmount(), 2);
        QCOMPARE(r.samplingRate(), 10.0f);
        QCOMPARE(r.lengthSamples(), 30u);
        QCOMPARE(r.getSeconds(), 3.0);
        QCOMPARE(r.dimension(), QStringLiteral("uV"));
        QCOMPARE(r.getChannelName(0), QStringLiteral("O1              "));
        QCOMPARE(r.getChannelNames(), (QList<QString> {"O1", "O2"}));
        QCOMPARE(r.startDate(), QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30)));
        const double bit = (3276.7 + 3276.8) / (bdf ? 16777215.0 : 65535.0);
        const double offset = 3276.7 / bit - (bdf ? 8388607 : 32767);
        const QList<double> data = r.getChannelData(1, 5, 3);
        for (int i = 0; i < 3; ++i) {
            const int digital = (bdf ? 200000 : 200) - (5 + i);
            QVERIFY(qAbs(data[i] + (digital + offset) * bit) < 1e-9);
        }
        PatientInfo info;
        info.sex = 7;
        QVERIFY(r.getPatientInfo(info));
        QCOMPARE(info.sex, plus ? 0 : 1); // "Male" reads as 0
        QCOMPARE(info.name.trimmed(), plus ? QString() : QStringLiteral("plain patient text"));
    }

    void readsPastTheEndGiveZeros()
    {
        EdfFixture f;
        f.samplesPerRecord = {100};
        f.records = 10;
        EDFReader r(put("thousand.edf", f));
        QVERIFY(r.open());
        const QList<double> v = r.getChannelData(0, 900, 250);
        QCOMPARE(v.size(), 250);
        for (int i = 0; i < 100; ++i)
            QVERIFY(qAbs(v[i] + ((900 + i) % 100 - 50) * 0.1) < 1e-6);
        for (int i = 100; i < 250; ++i)
            QCOMPARE(v[i], 0.0);
        // A request far beyond the file allocates no more than the channel holds.
        QCOMPARE(r.getChannelDataFloat(0, 0, 4000000000u).size(), 1000);
        QVERIFY(r.getChannelData(1, 0, 10) == QList<double>(10, 0.0));
        QVERIFY(r.getChannelData(0, 5000, 10) == QList<double>(10, 0.0));
        double buf[10];
        QCOMPARE(r.getChannelBuffData(0, 0, 10, buf), 0);
        QCOMPARE(r.getChannelBuffData(3, 0, 10, buf), -2);
        QVERIFY(r.close());
        QCOMPARE(r.getChannelBuffData(0, 0, 10, buf), -2);
        QCOMPARE(r.getBuffData(0, 10, buf), -2);
        QCOMPARE(r.getChannelName(0), QString());
        QCOMPARE(r.channelAmount(), 1);
        QVERIFY(!r.close());
        QVERIFY(r.open()); // the open flag stays set: no reopening
        QCOMPARE(r.getChannelData(0, 0, 5), QList<double>(5, 0.0));
    }

    // The player's load reads every channel in one pass, as floats; it must give exactly the
    // channel-by-channel values (double, negated, then rounded to float), across read runs, from any
    // sample within a record, past the end of the file, and for the 24-bit samples of BDF.
    void allChannelsInOnePassGiveEachChannelsValues_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::addColumn<int>("perRecord");
        QTest::addColumn<int>("records");
        QTest::addColumn<unsigned>("start");
        QTest::addColumn<unsigned>("count");
        // 37 samples per record: not a multiple of the vector width; 3000 records: several runs of
        // records per read. 2000 x 3000: a file big enough to be shared among threads.
        QTest::newRow("edf whole") << false << 37 << 3000 << 0u << 3000u * 37u;
        QTest::newRow("edf within records") << false << 37 << 3000 << 40u << 2999u * 37u - 5u;
        QTest::newRow("edf past the end") << false << 37 << 3000 << 3000u * 37u - 3u << 100u;
        QTest::newRow("edf from beyond the end") << false << 37 << 3000 << 3000u * 37u + 1u << 10u;
        QTest::newRow("bdf whole") << true << 37 << 3000 << 0u << 3000u * 37u;
        QTest::newRow("bdf within records") << true << 37 << 3000 << 1u << 1234u;
        QTest::newRow("edf threads, within records") << false << 2000 << 3000 << 7u << 3000u * 2000u - 20u;
    }
    void allChannelsInOnePassGiveEachChannelsValues()
    {
        QFETCH(bool, bdf);
        QFETCH(int, perRecord);
        QFETCH(int, records);
        QFETCH(unsigned, start);
        QFETCH(unsigned, count);
        EdfFixture f;
        f.bdf = bdf;
        f.annotationSamples = bdf ? 38 : 57;
        f.labels = {"O1", "O2", "O3"};
        f.samplesPerRecord = {perRecord, perRecord, perRecord};
        f.records = records;
        const int range = bdf ? 16777216 : 65536;
        f.digital = [range](int s, int i) { return int((qint64(s) * 7919 + qint64(i) * 104729) % range) - range / 2; };
        EDFReader r(put(QStringLiteral("one-pass-%1-%2.edf").arg(bdf).arg(perRecord), f));
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        const QList<QList<float>> all = r.getAllChannelsFloat(start, count);
        QCOMPARE(all.size(), 3);
        for (int c = 0; c < 3; ++c) {
            const QList<double> reference = r.getChannelData(unsigned(c), start, count);
            QCOMPARE(all.at(c).size(), reference.size());
            QCOMPARE(r.getChannelDataFloat(unsigned(c), start, count), all.at(c));
            for (qsizetype i = 0; i < reference.size(); ++i) {
                const float expected = float(reference.at(i));
                if (std::memcmp(&expected, &all.at(c).at(i), sizeof expected) != 0)
                    QFAIL(qPrintable(QStringLiteral("channel %1 sample %2: %3 instead of %4")
                                         .arg(c)
                                         .arg(i)
                                         .arg(double(all.at(c).at(i)))
                                         .arg(double(expected))));
            }
        }
    }

    // A file cut short after it was opened: the read fails, the samples are zeros and the reader
    // says so, so that nobody takes the silence for the file's signal.
    void failedReadIsReported()
    {
        EdfFixture f;
        f.labels = {"O1", "O2"};
        f.samplesPerRecord = {50, 50};
        f.records = 4;
        f.digital = [](int, int i) { return i % 100 + 1; };
        const QString path = put(QStringLiteral("cut-after-open.edf"), f);
        EDFReader r(path);
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QVERIFY(r.errorString().isEmpty());
        QFile file(path);
        QVERIFY(file.resize(file.size() / 2));
        const QList<QList<float>> all = r.getAllChannelsFloat(0, 200);
        QVERIFY(!r.errorString().isEmpty());
        QCOMPARE(all.size(), 2);
        for (const QList<float>& channel : all) {
            QCOMPARE(channel.size(), 200);
            QVERIFY(std::all_of(channel.cbegin(), channel.cend(), [](float v) { return v == 0.0f; }));
        }
    }

    // The annotation signals of a big file are scanned in parts on several threads: the annotations
    // still come in record order, and a time-keeping onset out of step is found wherever it lies,
    // also on the first record of a part (record 1500 here, with two parts).
    void bigFileAnnotationsInOrderAndEveryBreakFound_data()
    {
        QTest::addColumn<int>("brokenRecord"); // -1: none
        QTest::newRow("intact") << -1;
        QTest::newRow("break within the first part") << 700;
        QTest::newRow("break on the first record of a part") << 1500;
        QTest::newRow("break in the last record") << 2999;
    }
    void bigFileAnnotationsInOrderAndEveryBreakFound()
    {
        QFETCH(int, brokenRecord);
        EdfFixture f;
        f.labels = {"O1", "O2", "O3"};
        f.samplesPerRecord = {2000, 2000, 2000};
        f.records = 3000;
        for (int r = 0; r < f.records; ++r)
            f.tals << (r % 7 == 0 ? tal("+" + QByteArray::number(r) + ".5", "", {"a" + QByteArray::number(r)}) : QByteArray());
        QByteArray bytes = f.build();
        // From the broken record on, every record starts one second late: one gap, found only by
        // comparing that record with the one before it.
        for (int r = std::max(brokenRecord, 0); brokenRecord >= 0 && r < f.records; ++r) {
            const qsizetype at = f.headerSize() + qsizetype(r + 1) * f.recordSize() - 57 * 2;
            QByteArray signal = "+" + QByteArray::number(r + 1) + "\x14\x14" + '\0' + f.tals.at(r);
            signal.append(57 * 2 - signal.size(), '\0');
            bytes.replace(at, signal.size(), signal);
        }
        const QString path = dir.filePath(QStringLiteral("big-annotations-%1.edf").arg(brokenRecord));
        QVERIFY(writeBytes(path, bytes));
        EDFReader r(path);
        QCOMPARE(r.open(), brokenRecord < 0);
        if (brokenRecord >= 0) {
            QCOMPARE(r.openResult, EdfFileLibrary::ErrFormat);
            return;
        }
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QCOMPARE(list.size(), (f.records + 6) / 7);
        for (qsizetype i = 0; i < list.size(); ++i) {
            QCOMPARE(QByteArray(list.at(i).annotation), "a" + QByteArray::number(i * 7));
            QCOMPARE(list.at(i).onset, (i * 7) * 10000000LL + 5000000LL);
        }
    }

    void annotationsAndSubsecondStart()
    {
        EdfFixture f;
        f.startOffset = "0.25";
        f.tals = {tal("+12.3456789", "", {"first"}), tal("+1.25", "2", {"one", "two"})};
        EDFReader r(put("annotations.edf", f));
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.startDate().time().msec(), 250);
        const QMap<qint64, QString> a = r.getAnnotations();
        QCOMPARE(a.value(12095), QStringLiteral("first")); // 12.3456789 s less the 0.25 s start offset
        QCOMPARE(a.value(1000), QStringLiteral("two"));   // same onset: the later text wins
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QCOMPARE(list.size(), 3);
        QCOMPARE(QByteArray(list.at(1).duration), QByteArray("2"));

        EdfFixture g;
        g.tals = {tal("+12.3456789", "", {"x"})};
        EDFReader r2(put("onset.edf", g));
        QVERIFY(r2.open());
        QCOMPARE(r2.getAnnotations().firstKey(), qint64(12345));
    }

    void mixedRatesRefused()
    {
        EdfFixture f;
        f.labels = {"O1", "ECG"};
        f.samplesPerRecord = {10, 20};
        EDFReader r(put("mixed.edf", f));
        QVERIFY(!r.open());
        QCOMPARE(r.openResult, EDFReader::ErrMixedSamplingRates);
        QVERIFY(r.errorString().contains("different sampling rates"));
        QCOMPARE(r.channelAmount(), 0);
    }

    void missingFile()
    {
        EDFReader r(dir.filePath("none.edf"));
        QVERIFY(!r.open());
        QVERIFY(!r.isFileOpened());
        const EDFInfo info = EDFReader::fileInfo(dir.filePath("none.edf"));
        QVERIFY(!info.exists);
    }

    void descriptions()
    {
        QCOMPARE(EDFReader::timeToText(65.25, false), QStringLiteral("01:05"));
        QCOMPARE(EDFReader::timeToText(65.25, true), QStringLiteral("01:05.250"));
        QCOMPARE(EDFReader::timeToText(3725, false), QStringLiteral("01:02:05"));

        EdfFixture f;
        f.plus = false;
        f.labels = QStringList(8, "EEG");
        f.samplesPerRecord = QList<int>(8, 625);
        f.duration = "5";
        f.records = 745;
        f.patient = "Jane";
        const QString p = put("long.edf", f);
        EDFReader r(p);
        QVERIFY(r.open());
        QCOMPARE(r.infoShort(), QStringLiteral("01:02:05, 8ch, 125.00Hz"));
        QCOMPARE(r.infoFull(), QStringLiteral("Channels:      8\r\nDuration:      01:02:05\r\nSampling rate: 125.00Hz\r\n"
                                              "Start time:    2024/03/05 10:20:30\r\nSubject:       Jane"));
        r.close();
        const EDFInfo info = EDFReader::fileInfo(p);
        QVERIFY(info.exists);
        QCOMPARE(info.channelAmount, 8);
        QCOMPARE(info.lengthSeconds, 3725.0f);
        QCOMPARE(info.samplingRate, 125.0f);
    }

    void montageOfTheFile()
    {
        EdfFixture f;
        f.labels = {"O1", "O2", "Fp1"};
        f.samplesPerRecord = {10, 10, 10};
        EDFReader r(put("montage.edf", f));
        QVERIFY(r.open());
        const QSharedPointer<Montage> m = r.getFileMontage();
        QCOMPARE(m->size(), 3);
        QCOMPARE((*m)[2]->getIndex(), 2);
        QCOMPARE((*m)[2]->getScale(), 0.0f);
        QCOMPARE(m->getCurrentSampleFreq(), 10.0f);
        QCOMPARE((*m)[0]->getFilterRef().sampleFreq, 10.0f);
        QCOMPARE(r.getFilters(), (QMap<QString, float> {}));
    }
};

QTEST_GUILESS_MAIN(TstEdfReader)
#include "tst_edfreader.moc"
