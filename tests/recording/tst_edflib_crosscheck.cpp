/*
 * Cross-checks the recording code against EDFlib in both directions. Files written by EDFWriter
 * are read back through EdflibBridge::read and compared sample by sample and annotation by
 * annotation. Files that EdflibBridge::write produces are opened with EDFReader. sampleValue and
 * its wrapper block supply the data, so any sample in a file can be recomputed from its channel
 * and absolute index alone. record builds the shared recording that checkOurFileWithEdflib
 * inspects, both as a closed file and as a copy taken while the writer is still open; further
 * cases cover non-whole sampling rates, refused rates and how annotation texts are stored.
 */
#include "edflibbridge.h"
#include "edfreader.h"
#include "edfwriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

// Our files read by EDFlib, and EDFlib's files read by ours.
class TstEdflibCrosscheck : public QObject
{
    Q_OBJECT
private:
    // Holds every file these tests write; being a QTemporaryDir, it and its contents are removed
    // when the test object is destroyed.
    QTemporaryDir dir;

    // A sine of amplitude 200 stepping 0.05 rad per sample, shifted in phase by the channel number
    // and offset by 10 per channel and by -0.37. It depends only on channel and absolute sample
    // index, so readers can check any sample without keeping what was written.
    static float sampleValue(int channel, qint64 i)
    {
        return float(200.0 * std::sin(0.05 * double(i) + channel) + channel * 10.0 - 0.37);
    }

    // Builds one writeData block of channels lists with n samples each, continuing the signal at
    // absolute index from, so consecutive blocks join into one unbroken signal.
    static QList<QList<float>> block(int channels, qint64 from, int n)
    {
        QList<QList<float>> b(channels);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                b[c] << sampleValue(c, from + i);
        return b;
    }

    // Writes 3.4 s at 250 Hz in uneven blocks, with annotations, and leaves the writer open.
    EDFWriter* record(const QString& name)
    {
        QStringList labels {"O1", "Fp1", "Fp2", "O2"};
        // At 250 Hz the records are one second of 250 samples, as checkOurFileWithEdflib expects;
        // the tests expect a name ending in .bdf to yield a BDF file.
        auto* w = new EDFWriter(dir.filePath(name), labels, 250, {{"HP", 1.0f}}, {});
        qint64 written = 0;
        // The blocks 37, 250, 113, 400 and 50 cross record boundaries at different points and add
        // up to 850 samples, 3.4 s at 250 Hz.
        for (int n : {37, 250, 113, 400, 50})
            w->writeData(block(4, written, n)), written += n;
        // Onsets are in milliseconds: checkOurFileWithEdflib expects 1234 back as 1234 × 10000 in
        // 100-ns units. Both onsets lie before the 850 samples already written.
        w->addAnnotation(QString::fromUtf8("Augen zu \xC3\xA4"), 1234, 0);
        w->addAnnotation("second", 2000, 500);
        // With 100 and then 500 more samples the total is 1450: five whole records of 250 plus 200
        // samples that never fill a sixth, hence the five records the callers check.
        w->writeData(block(4, written, 100)), written += 100;
        // Two more seconds, so that both annotations travel in records written during recording.
        w->writeData(block(4, written, 500));
        // The caller owns the writer and must close and delete it.
        return w;
    }

    // Reads path through EDFlib and requires what record() produced: four signals of 250 samples
    // per one-second record, the given number of records, the labels and unit, every sample within
    // one digital step of the negated source, and both annotations. bdf selects the expected
    // EDFlib file type, 3 for BDF and 1 for EDF.
    void checkOurFileWithEdflib(const QString& path, bool bdf, int records)
    {
        const EdflibBridge::FileInfo info = EdflibBridge::read(path);
        // A nonzero result is EDFlib's refusal code; it is printed with the path.
        QVERIFY2(info.result == 0, qPrintable(QStringLiteral("EDFlib refused %1: %2").arg(path).arg(info.result)));
        QCOMPARE(info.fileType, bdf ? 3 : 1);
        QCOMPARE(info.records, qint64(records));
        // One second in EDFlib's 100-ns units.
        QCOMPARE(info.recordDuration, qint64(10000000));
        QCOMPARE(info.signalList.size(), 4);
        QCOMPARE(info.signalList.at(1).label.trimmed(), QStringLiteral("Fp1"));
        QCOMPARE(info.signalList.at(1).samplesPerRecord, 250);
        QCOMPARE(info.signalList.at(1).dimension.trimmed(), QStringLiteral("uV"));
        // Physical size of one digital unit. Quantisation can move each sample by up to this much,
        // and the 0.1 % margin absorbs floating-point rounding in the comparison.
        const double step = (info.signalList.at(0).physMax - info.signalList.at(0).physMin)
                            / (double(info.signalList.at(0).digMax) - info.signalList.at(0).digMin);
        for (int c = 0; c < 4; ++c) {
            const QList<double>& data = info.data.at(c);
            // Only whole records reach the file, so each channel holds records × 250 samples.
            QCOMPARE(data.size(), qsizetype(records) * 250);
            for (int i = 0; i < data.size(); ++i) {
                // Stored negated: EDFlib sees the negated signal.
                const double expected = -double(sampleValue(c, i));
                QVERIFY2(std::fabs(data[i] - expected) <= step * 1.001,
                         qPrintable(QStringLiteral("ch %1 sample %2: %3 vs %4").arg(c).arg(i).arg(data[i]).arg(expected)));
            }
        }
        // Onsets come back in 100-ns units, so the milliseconds given to addAnnotation are
        // multiplied by 10000.
        QCOMPARE(info.annotations.size(), 2);
        QCOMPARE(info.annotations.at(0).onset, qint64(1234) * 10000);
        QCOMPARE(info.annotations.at(0).text, QString::fromUtf8("Augen zu \xC3\xA4"));
        QCOMPARE(info.annotations.at(1).onset, qint64(2000) * 10000);
        QCOMPARE(info.annotations.at(1).text, QStringLiteral("second"));
    }

private slots:
    void initTestCase()
    {
        // Every case needs a writable temporary directory and a working EDFlib bridge; failing
        // here stops the run before any case.
        QVERIFY(dir.isValid());
        QVERIFY(EdflibBridge::available());
    }

    // Runs the shared recording once as EDF+ and once as BDF+, the format following from the name.
    void edflibReadsOurFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("filtered edf+") << "ours.edf";
        QTest::newRow("raw bdf+") << "ours.raw.bdf";
    }
    void edflibReadsOurFiles()
    {
        QFETCH(QString, name);
        EDFWriter* w = record(name);
        // The writer is closed before EDFlib reads, so this row checks the finished file.
        QVERIFY(w->close());
        delete w;
        checkOurFileWithEdflib(dir.filePath(name), name.endsWith(".bdf"), 5);
    }

    // A copy taken while the writer is still open stands for what a crash leaves on disk. It
    // passes only if the header and the records carrying both annotations are already complete on
    // disk during recording.
    void edflibReadsOurNeverClosedFile()
    {
        EDFWriter* w = record("open.edf");
        const QString copy = dir.filePath("open-copy.edf");
        QVERIFY(QFile::copy(dir.filePath("open.edf"), copy));
        checkOurFileWithEdflib(copy, false, 5);
        // The writer is closed only after the copy was checked, so the read never sees a finished
        // file.
        QVERIFY(w->close());
        delete w;
    }

    // A device whose rate is no whole number (an EDF player on such a file) is recorded at its true
    // rate: the longest records under a second that hold whole samples in whole microseconds. EDFlib
    // and our reader find the rate, the length and the annotations' onsets; the time-keeping onsets
    // step by the record's duration (EDFlib refuses the file otherwise).
    void nonWholeRatesKeepTheirRate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("rate");     // as a device reports it
        QTest::addColumn<qint64>("duration"); // of a record, 100-ns units
        QTest::addColumn<int>("samples");    // per record
        QTest::newRow("12.5 Hz edf+") << "r12.edf" << 12.5f << qint64(9600000) << 12;
        QTest::newRow("12.5 Hz bdf+") << "r12.raw.bdf" << 12.5f << qint64(9600000) << 12;
        // The player's figure for a file of 1000 samples in 3-s records.
        QTest::newRow("1000/3 Hz") << "r333.edf" << float(1000.0f / 30000000.0f * 10000000.0f) << qint64(9990000)
                                   << 333;
        QTest::newRow("1000/7 Hz") << "r142.edf" << float(1000.0 / 7.0) << qint64(9940000) << 142;
        QTest::newRow("250 Hz stays 1 s") << "r250.edf" << 250.0f << qint64(10000000) << 250;
    }
    void nonWholeRatesKeepTheirRate()
    {
        QFETCH(QString, name);
        QFETCH(float, rate);
        QFETCH(qint64, duration);
        QFETCH(int, samples);
        const QString path = dir.filePath(name);
        const int records = 3;
        {
            // The writer picks the record length from the rate. With 12.5 Hz it is 12 samples of
            // 80000 µs, 0.96 s, the row's 9600000 in 100-ns units; with 1000/3 Hz it is 333
            // samples of 3000 µs, 0.999 s.
            EDFWriter w(path, {"O1", "O2"}, double(rate), {}, {});
            QVERIFY(w.isFileOpen());
            QCOMPARE(w.recordDurationSeconds(), double(duration) / 1e7);
            qint64 written = 0;
            // Uneven blocks; an annotation at the place of the next sample after the first block.
            const int first = samples / 3 + 1;
            QVERIFY(w.writeData(block(2, 0, first)));
            written = first;
            // An onset of -1 places the annotation at the next sample and returns its onset in
            // milliseconds. For 12.5 Hz: 5 × 9600000 / (12 × 10000) = 400 ms, the time of sample
            // 5.
            const int placed = w.addAnnotation("here", -1, 0);
            QCOMPARE(placed, int(qint64(first) * duration / (qint64(samples) * 10000)));
            // An explicit onset of 1750 ms with a 500 ms duration must be accepted.
            QVERIFY(w.addAnnotation("given", 1750, 500) >= 0);
            // Writes up to three and a half records in blocks of at most samples/2 + 7; at 12.5 Hz
            // that is 5, 13, 13 and 11, making 42. The half record never completes, so only three
            // records reach the file.
            while (written < qint64(records) * samples + samples / 2) {
                const int n = int(std::min<qint64>(samples / 2 + 7, qint64(records) * samples + samples / 2 - written));
                QVERIFY(w.writeData(block(2, written, n)));
                written += n;
            }
            // The duration counts whole records only: 3 × 0.96 s = 2.88 s at 12.5 Hz, not the 3.36
            // s of samples written.
            QCOMPARE(w.getDurationSeconds(), float(double(records * duration) / 1e7));
            QVERIFY(w.close());
        }

        const EdflibBridge::FileInfo info = EdflibBridge::read(path);
        QVERIFY2(info.result == 0, qPrintable(QStringLiteral("EDFlib refused the file: %1").arg(info.result)));
        QCOMPARE(info.records, qint64(records));
        QCOMPARE(info.recordDuration, duration);
        QCOMPARE(info.signalList.at(0).samplesPerRecord, samples);
        QCOMPARE(info.signalList.at(0).samplesInFile, qint64(records) * samples);
        // Recomputing the rate from EDFlib's header as samples × 1e7 / duration must give back the
        // device's float figure, e.g. 12 × 1e7 / 9600000 = 12.5.
        QCOMPARE(float(double(samples) * 1e7 / double(info.recordDuration)), rate);
        QCOMPARE(info.data.at(1).size(), qsizetype(records) * samples);
        const double step = (info.signalList.at(1).physMax - info.signalList.at(1).physMin)
                            / (double(info.signalList.at(1).digMax) - info.signalList.at(1).digMin);
        const qsizetype last = info.data.at(1).size() - 1;
        // The last sample of channel 1 sits at index records × samples - 1 and is stored negated,
        // so adding the source value must give about zero.
        QVERIFY(std::fabs(info.data.at(1).at(last) + double(sampleValue(1, last))) <= step * 1.001);
        // Annotations are keyed by text, so their order in the file is not checked.
        QMap<QString, qint64> onsets;
        for (const EdflibBridge::Annotation& a : info.annotations)
            onsets.insert(a.text, a.onset);
        QCOMPARE(onsets.size(), 2);
        // EDFlib's onset for the placed annotation in 100-ns units, cut to a multiple of 1000. For
        // 12.5 Hz: 5 × 9600000 / 12000 = 4000, times 1000 = 4000000, that is 0.4 s.
        QCOMPARE(onsets.value("here"), qint64(samples / 3 + 1) * duration / (qint64(samples) * 1000) * 1000);
        QCOMPARE(onsets.value("given"), qint64(1750) * 10000);

        // Our reader must agree: the same float rate, the three records' samples and the length in
        // seconds.
        EDFReader reader(path);
        QVERIFY(reader.open());
        QCOMPARE(reader.samplingRate(), rate);
        QCOMPARE(reader.lengthSamples(), unsigned(records * samples));
        QCOMPARE(reader.getSeconds(), double(records * duration) / 1e7);
    }

    // 12.3457 Hz has no record of at most one second holding whole samples in whole microseconds.
    // The writer stays closed, creates no file and reports the same text that the static
    // rateRefusal gives; 12.5 Hz, with its 0.96-s record, gets an empty refusal.
    void ratesWithoutAShortWholeRecordAreRefused()
    {
        const QString path = dir.filePath("refused.edf");
        EDFWriter w(path, {"O1"}, 12.3457, {}, {});
        QVERIFY(!w.isFileOpen());
        QVERIFY2(w.openError().contains("no record of at most one second"), qPrintable(w.openError()));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(EDFWriter::rateRefusal(12.3457), w.openError());
        QVERIFY(EDFWriter::rateRefusal(12.5).isEmpty());
    }

    // An annotation's text reaches the file whole: a NUL, the TAL separators and other control
    // characters each become "." instead of ending or breaking the TAL; only the 40-byte bound cuts.
    void annotationTextsKeptWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        const QChar nul(0);
        QTest::newRow("NUL inside") << QString("eyes") + nul + "closed" << "eyes.closed";
        QTest::newRow("NUL first") << nul + QString("start") << ".start";
        QTest::newRow("NUL last") << QString("end") + nul << "end.";
        // The six characters 0x14, 0x15, 0x01, tab, CR and LF each turn into one dot.
        QTest::newRow("separators and controls") << QString::fromLatin1("a\x14" "b\x15" "c\x01" "d\te\r\n") << "a.b.c.d.e..";
        QTest::newRow("NUL, then past the 40 bytes") << QString(30, 'x') + nul + QString(20, 'y')
                                                     << QString(30, 'x') + "." + QString(9, 'y');
        QTest::newRow("UTF-8 after a NUL") << nul + QString::fromUtf8("St\xC3\xB6rung") << QString::fromUtf8(".St\xC3\xB6rung");
        // 39 bytes plus a two-byte UTF-8 sequence would be 41, so the whole sequence is dropped
        // instead of split.
        QTest::newRow("a letter across the 40 bytes") << QString(39, 'x') + QString::fromUtf8("\xC3\xB6") << QString(39, 'x');
    }
    void annotationTextsKeptWhole()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        // Each data row writes its own file, named after its tag.
        const QString path = dir.filePath(QStringLiteral("text-%1.edf").arg(QTest::currentDataTag()));
        {
            EDFWriter w(path, {"O1"}, 250.0, {}, {});
            // 100 samples at 250 Hz end at 0.4 s, so the annotation placed at the next sample
            // returns 400 ms.
            QVERIFY(w.writeData(block(1, 0, 100)));
            QCOMPARE(w.addAnnotation(text, -1, 0), 400);
            // 400 more samples make 500, two whole records, so the record holding the annotation
            // is written.
            QVERIFY(w.writeData(block(1, 100, 400)));
            QVERIFY(w.close());
            // After close, every annotation must have reached the file, with none left over.
            QVERIFY(w.unstoredAnnotations().isEmpty());
        }
        const EdflibBridge::FileInfo info = EdflibBridge::read(path);
        QCOMPARE(info.result, 0);
        QCOMPARE(info.annotations.size(), 1);
        QCOMPARE(info.annotations.at(0).text, stored);
        QCOMPARE(info.annotations.at(0).onset, qint64(400) * 10000);
        EDFReader reader(path);
        QVERIFY(reader.open());
        QCOMPARE(reader.getAnnotations().values(), QList<QString>{stored});
    }

    // Rows cover EDF+ (file type 1) and BDF+ (file type 3), each once closed and once still held
    // open by EDFlib while being read.
    void ourReaderReadsEdflibFiles_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<bool>("close");
        // This EDFlib (1.23) writes only EDF+ and BDF+; plain EDF and BDF come from byte-built fixtures.
        QTest::newRow("edf+") << 1 << true;
        QTest::newRow("bdf+") << 3 << true;
        QTest::newRow("edf+ never closed") << 1 << false;
        QTest::newRow("bdf+ never closed") << 3 << false;
    }
    void ourReaderReadsEdflibFiles()
    {
        QFETCH(int, fileType);
        QFETCH(bool, close);
        // The file name carries the type and the close flag, so every row writes its own file;
        // type 3 gets a .bdf extension.
        const QString path = dir.filePath(QStringLiteral("edflib-%1-%2.%3").arg(fileType).arg(close).arg(fileType >= 2 ? "bdf" : "edf"));
        EdflibBridge::WriteSetup setup;
        setup.fileType = fileType;
        setup.labels = QStringList {"C3", "C4", "Pz"};
        setup.samplesPerRecord = 100;
        setup.records = 4;
        setup.close = close;
        // BDF+ stores 24-bit samples, so the digital range is widened to the full signed 24-bit
        // span.
        if (fileType == 3) {
            setup.digMax = 8388607;
            setup.digMin = -8388608;
        }
        const bool plus = fileType == 1 || fileType == 3;
        if (plus)
            setup.annotations = {{qint64(15000000), "", "open eyes"}, {qint64(25000000), "0.5", QString::fromUtf8("\xC3\xBC" "ber")}};
        // EDFlib's source signal is a cosine of amplitude 1000, offset by 7 per signal and indexed
        // by absolute sample.
        auto value = [](int s, qint64 i) { return 1000.0 * std::cos(0.1 * double(i)) + s * 7.0; };
        const int result = EdflibBridge::write(path, setup, value);
        // A negative result is EDFlib's error. When close is false, the result is the still-open
        // handle, released at the end through closeHandle.
        QVERIFY2(result >= 0, qPrintable(QString::number(result)));

        QString readPath = path;
        if (!close) {
            // What a crash leaves on disk, while EDFlib still holds the file.
            readPath = path + ".copy";
            QVERIFY(QFile::copy(path, readPath));
        }
        EDFReader r(readPath);
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.channelAmount(), 3);
        QCOMPARE(r.getChannelNames(), (QList<QString> {"C3", "C4", "Pz"}));
        QCOMPARE(r.samplingRate(), 100.0f);
        // Records are counted from the length at 100 samples each. An unclosed file may hold from
        // one to four, depending on what EDFlib has already put on disk.
        const int records = int(r.lengthSamples() / 100);
        if (close)
            QCOMPARE(records, 4);
        else
            QVERIFY2(records >= 1 && records <= 4, qPrintable(QString::number(records)));
        const double step = (setup.physMax - setup.physMin) / (double(setup.digMax) - setup.digMin);
        for (int s = 0; s < 3; ++s) {
            // Our reader returns the negatives of the values EDFlib stored, so -data[i] is
            // compared with the source, within one digital step of the setup's ranges.
            const QList<double> data = r.getChannelData(unsigned(s), 0, r.lengthSamples());
            for (int i = 0; i < data.size(); ++i)
                QVERIFY2(std::fabs(-data[i] - value(s, i)) <= step * 1.001, qPrintable(QString::number(i)));
        }
        // Annotations are checked only on closed EDF+ and BDF+ files; the keys are onsets in
        // milliseconds.
        if (plus && close) {
            const QMap<qint64, QString> a = r.getAnnotations();
            QCOMPARE(a.value(1500), QStringLiteral("open eyes"));
            QCOMPARE(a.value(2500), QString::fromUtf8("\xC3\xBC" "ber"));
        }
        // Only now is EDFlib's handle to the original file closed, after the copy was read.
        if (!close)
            QCOMPARE(EdflibBridge::closeHandle(result), 0);
    }
};

QTEST_GUILESS_MAIN(TstEdflibCrosscheck)
#include "tst_edflib_crosscheck.moc"
