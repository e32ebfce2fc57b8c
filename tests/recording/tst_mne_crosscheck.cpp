/*
 * Writes EEG recordings with EDFWriter into a temporary folder and reads them back with
 * independent readers: a Python script run under /usr/bin/python3 with the mne package
 * (readWithMne), and EdflibBridge plus MneBridge in the odd-rate test. Samples come from the
 * deterministic value(c, i), so each check recomputes the expected sample from its channel and
 * index and allows about one digital step of error. The cases are a 250 Hz recording in EDF+ and
 * BDF+, rates that are not whole numbers, a writer closed versus one left open after
 * writeHeldRecords, and annotations past the last whole second at close. A QSKIP in initTestCase
 * skips the whole class.
 */
#include "edflibbridge.h"
#include "edfwriter.h"
#include "mnebridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// MNE, an independent EEG toolkit, must read our recordings with the right
// labels, rate, values (with the stored sign) and annotations.
class TstMneCrosscheck : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString script;

    // Gives a distinct, reproducible wave per channel: a ±150 sine offset by -20·c + 0.3. For c =
    // 3 it spans about -209.7 to 90.3.
    static float value(int c, int i) { return float(150.0 * std::sin(0.07 * i + c) - 20.0 * c + 0.3); }

    // Runs the reader script on the file and returns the JSON object it prints. The result is
    // empty if the process runs longer than three minutes, exits non-zero (stderr is logged) or
    // prints something that is not a JSON object, so callers test isEmpty().
    QJsonObject readWithMne(const QString& path)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {script, path});
        if (!p.waitForFinished(180000))
            return {};
        if (p.exitCode() != 0) {
            qWarning() << "MNE:" << p.exitCode() << p.readAllStandardError();
            return {};
        }
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The script lives in the source tree, so without this variable there is nothing to run
        // and the class is skipped.
        if (qEnvironmentVariableIsEmpty("KV_SOURCE_DIR"))
            QSKIP("KV_SOURCE_DIR (the source folder, which holds tools/mne_read_edf.py) is not set");
        script = qEnvironmentVariable("KV_SOURCE_DIR") + QStringLiteral("/tools/mne_read_edf.py");
        QVERIFY2(QFile::exists(script), qPrintable(script));
        // Skips when python3 is missing or "import mne" fails, because readWithMne needs both.
        if (!QFile::exists(QStringLiteral("/usr/bin/python3"))
            || QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import mne"}) != 0)
            QSKIP("/usr/bin/python3 has no mne");
    }

    void mneReadsOurRecording_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("filtered edf+") << "mne.edf";
        QTest::newRow("raw bdf+") << "mne.raw.bdf";
    }
    void mneReadsOurRecording()
    {
        QFETCH(QString, name);
        const QString path = dir.filePath(name);
        const QStringList labels {"O1", "T3", "Fp1", "ECG"};
        // 250 Hz with HP/LP filter entries.
        EDFWriter w(path, labels, 250, {{"HP", 1.0f}, {"LP", 30.0f}}, {});
        QVERIFY(w.isFileOpen());
        int written = 0;
        // Uneven blocks of 100, 333, 67, 250 and 250 add up to 1000 samples (4 s), so block edges
        // do not line up with seconds.
        for (int n : {100, 333, 67, 250, 250}) {
            QList<QList<float>> b(4);
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < n; ++i)
                    b[c] << value(c, written + i);
            QVERIFY(w.writeData(b));
            written += n;
            // After the third block 100 + 333 + 67 = 500 samples (2 s) are written, so this
            // annotation starts at 1.75 s, behind the written data, and lasts 2 s.
            if (written == 500)
                QVERIFY(w.addAnnotation("eyes closed", 1750, 2000) >= 0);
        }
        // Non-ASCII text checks that the annotation text survives as UTF-8. Its onset of 3.1 s
        // lies ahead of the 2 s written so far.
        QVERIFY(w.addAnnotation(QString::fromUtf8("St\xC3\xB6rung"), 3100, 0) >= 0);
        QVERIFY(w.close());

        const QJsonObject mne = readWithMne(path);
        QVERIFY2(!mne.isEmpty(), "MNE did not read the file");
        QStringList names;
        for (const QJsonValue& v : mne.value("ch_names").toArray())
            names << v.toString();
        QCOMPARE(names, labels);
        QCOMPARE(mne.value("sfreq").toDouble(), 250.0);
        QCOMPARE(mne.value("n_times").toInt(), 1000);
        // Tolerance of one digital step: 800000 / (2^24 − 1) ≈ 0.048 for BDF's 24-bit samples, 1.0
        // for EDF. The factor 1.001 leaves room for double rounding.
        const double step = name.endsWith(".bdf") ? 800000.0 / 16777215.0 : 1.0;
        const QJsonArray data = mne.value("data").toArray();
        for (int c = 0; c < 4; ++c) {
            const QJsonArray ch = data.at(c).toArray();
            QCOMPARE(ch.size(), 1000);
            for (int i = 0; i < 1000; ++i) {
                const double expected = -double(value(c, i)); // stored negated
                QVERIFY2(std::fabs(ch.at(i).toDouble() - expected) <= step * 1.001,
                         qPrintable(QStringLiteral("ch %1 sample %2: %3 vs %4").arg(c).arg(i).arg(ch.at(i).toDouble()).arg(expected)));
            }
        }
        const QJsonArray annotations = mne.value("annotations").toArray();
        QCOMPARE(annotations.size(), 2);
        QCOMPARE(annotations.at(0).toObject().value("description").toString(), QStringLiteral("eyes closed"));
        QCOMPARE(annotations.at(0).toObject().value("onset").toDouble(), 1.75);
        QCOMPARE(annotations.at(0).toObject().value("duration").toDouble(), 2.0);
        QCOMPARE(annotations.at(1).toObject().value("description").toString(), QString::fromUtf8("St\xC3\xB6rung"));
        QCOMPARE(annotations.at(1).toObject().value("onset").toDouble(), 3.1);
    }

    // A rate that is no whole number keeps its value: the longest records under a second that hold
    // whole samples in whole microseconds.
    void mneReadsANonWholeRate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("rate");
        QTest::addColumn<int>("samples"); // in the file: whole records (12 in 0.96 s; 333 in 0.999 s)
        // 72 samples are six records of 12, and 2997 are nine records of 333, so no unfinished
        // record is left at close.
        QTest::newRow("12.5 Hz edf+") << "r12.edf" << 12.5f << 72;
        QTest::newRow("1000/3 Hz bdf+") << "r333.raw.bdf" << float(1000.0 / 3.0) << 2997;
    }
    void mneReadsANonWholeRate()
    {
        QFETCH(QString, name);
        QFETCH(float, rate);
        QFETCH(int, samples);
        const QString path = dir.filePath(name);
        {
            // The scope destroys the writer before the file is read back.
            EDFWriter w(path, {"O1", "O2"}, double(rate), {}, {});
            QVERIFY(w.isFileOpen());
            QList<QList<float>> b(2);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < samples; ++i)
                    b[c] << value(c, i);
            // The annotation is added before any data, so its onset lies ahead of the samples
            // until writeData runs.
            QVERIFY(w.addAnnotation("mark", 1750, 0) >= 0);
            QVERIFY(w.writeData(b));
            QVERIFY(w.close());
        }
        const QJsonObject mne = readWithMne(path);
        QVERIFY2(!mne.isEmpty(), "MNE did not read the file");
        // The rate MNE reports must match the non-whole rate to 1e-4, not a rounded whole number.
        QVERIFY2(std::fabs(mne.value("sfreq").toDouble() - double(rate)) < 1e-4,
                 qPrintable(QString::number(mne.value("sfreq").toDouble(), 'g', 12)));
        QCOMPARE(mne.value("n_times").toInt(), samples);
        const double step = name.endsWith(".bdf") ? 800000.0 / 16777215.0 : 1.0;
        const QJsonArray last = mne.value("data").toArray().at(1).toArray();
        QCOMPARE(last.size(), samples);
        // Adding the value checks the negated storage on the last sample.
        QVERIFY(std::fabs(last.at(samples - 1).toDouble() + double(value(1, samples - 1))) <= step * 1.001);
        const QJsonArray annotations = mne.value("annotations").toArray();
        QCOMPARE(annotations.size(), 1);
        QCOMPARE(annotations.at(0).toObject().value("onset").toDouble(), 1.75);
    }

    // About ten seconds at a rate that is no whole number, fed as a headset feeds it (blocks of a
    // sixteenth of a second, a marker every half second, one in the unfinished last record), closed
    // or left as a killed program leaves it (the held records written, as the core's timer does, and
    // never closed). EDFlib and MNE find the rate (samples over the record's duration: the device's
    // fraction, to double rounding), all but the unfinished last record (under a second) and every
    // marker where it was placed; after a close the last one sits at the signal's last sample.
    void tenSecondsAtOddRatesReadBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("rate");     // as the device reports it
        QTest::addColumn<double>("fraction"); // the rate it stands for
        QTest::addColumn<bool>("closed");
        for (const bool closed : {true, false}) {
            const char* how = closed ? "closed" : "left open";
            QTest::addRow("1000/7 Hz edf+, %s", how) << QStringLiteral("r142-%1.edf").arg(closed) << float(1000.0 / 7.0)
                                                   << 1000.0 / 7.0 << closed;
            QTest::addRow("1000/3 Hz bdf+, %s", how) << QStringLiteral("r333-%1.raw.bdf").arg(closed)
                                                   << float(1000.0 / 3.0) << 1000.0 / 3.0 << closed;
            QTest::addRow("12.5 Hz edf+, %s", how) << QStringLiteral("r12-%1.edf").arg(closed) << 12.5f << 12.5
                                                 << closed;
        }
    }
    void tenSecondsAtOddRatesReadBack()
    {
        QFETCH(QString, name);
        QFETCH(float, rate);
        QFETCH(double, fraction);
        QFETCH(bool, closed);
        const QString path = dir.filePath(name);
        // Ten seconds rounded: 1429 samples at 1000/7 Hz, 3333 at 1000/3 Hz, 125 at 12.5 Hz.
        const int total = int(std::llround(fraction * 10.0)); // ten seconds of samples
        // A sixteenth of a second truncated: 8, 20 and 0 samples. max keeps 12.5 Hz at 1 sample
        // per block.
        const int blockSamples = std::max(1, int(fraction / 16.0));
        // Half a second truncated: 71, 166 and 6 samples.
        const int markEvery = int(fraction / 2.0);
        EDFWriter w(path, {"O1", "O2"}, double(rate), {}, {});
        QVERIFY(w.isFileOpen());
        const qint64 recordSamples = EDFWriter::recordLayoutFor(double(rate)).samples;
        QVERIFY(recordSamples > 0 && w.recordDurationSeconds() <= 1.0);
        QList<qint64> markMs; // where each marker went, in ms
        int written = 0;
        while (written < total) {
            // A marker goes in when a multiple of markEvery was crossed since the previous block,
            // i.e. the remainder is below the block size. It skips sample 0 and stops after 19
            // markers. At 12.5 Hz this marks at written = 6, 12, …, 114.
            if (written > 0 && written % markEvery < blockSamples && written / markEvery <= 19) {
                // Onset -1 places the marker at the next sample. The return value is the onset in
                // ms that the writer chose, kept for comparison with what readers find.
                const int at = w.addAnnotation(QStringLiteral("mark %1").arg(markMs.size()), -1, 0);
                QVERIFY(at >= 0);
                markMs << at;
            }
            const int n = std::min(blockSamples, total - written);
            QList<QList<float>> b(2);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    b[c] << value(c, written + i);
            QVERIFY(w.writeData(b));
            written += n;
        }
        // In the unfinished last record: closed, the file has it at its last sample.
        const qint64 records = total / recordSamples;
        QVERIFY(total % recordSamples != 0);
        // Added after all the data, so it falls in the unfinished record.
        QVERIFY(w.addAnnotation("last", -1, 0) >= 0);
        // Record duration in 1e-7 s units, the unit EDFlib reports. For 12 samples at 12.5 Hz that
        // is 9,600,000.
        const qint64 units = EDFWriter::recordLayoutFor(double(rate)).durationUnits;
        const qint64 expectedSamples = records * recordSamples;
        // At least nine seconds must survive in whole records. At 12.5 Hz, 120 / 12.5 = 9.6 s.
        QVERIFY2(double(expectedSamples) / fraction >= 9.0, qPrintable(QString::number(expectedSamples)));
        // The last sample's time, (samples - 1) / rate, in the 0.1-ms steps of the file's onsets (down).
        const qint64 lastSampleTenths = (records * units - (units + recordSamples - 1) / recordSamples) / 1000;

        QString readPath = path;
        if (closed) {
            QVERIFY(w.close());
            // Closing moves only the "last" marker, the one past the stored records.
            QCOMPARE(w.annotationsMovedToEnd().size(), 1);
        } else {
            // Left open, the file is copied so that the readers see it as written while the writer
            // still holds it. QFile::copy does not overwrite, hence the remove.
            QVERIFY(w.writeHeldRecords());
            readPath = dir.filePath("copy-" + name);
            QFile::remove(readPath);
            QVERIFY(QFile::copy(path, readPath));
        }
        // Both ways the stored length is whole records. At 12.5 Hz, 10 × 0.96 = 9.6 s.
        QCOMPARE(w.getDurationSeconds(), float(double(records * units) / 1e7));

        const EdflibBridge::FileInfo info = EdflibBridge::read(readPath);
        QVERIFY2(info.result == 0, qPrintable(QStringLiteral("EDFlib refused the file: %1").arg(info.result)));
        QCOMPARE(info.records, records);
        QCOMPARE(info.recordDuration, units);
        QCOMPARE(info.signalList.at(0).samplesPerRecord, int(recordSamples));
        // The rate as a reader derives it: samples per record over the record's length in 1e-7 s
        // units.
        const double edflibRate = double(recordSamples) * 1e7 / double(info.recordDuration);
        QVERIFY2(std::fabs(edflibRate - fraction) <= 1e-15 * fraction, qPrintable(QString::number(edflibRate, 'g', 17)));
        QCOMPARE(float(edflibRate), rate);
        // The unfinished record's samples are not in the file.
        QCOMPARE(info.signalList.at(1).samplesInFile, expectedSamples);
        QCOMPARE(info.data.at(1).size(), qsizetype(expectedSamples));
        const double step = name.endsWith(".bdf") ? 800000.0 / 16777215.0 : 1.0;
        QVERIFY(std::fabs(info.data.at(1).last() + double(value(1, int(expectedSamples - 1)))) <= step * 1.001);
        QList<qint64> marks; // 0.1-ms steps, as EDFlib found them
        qint64 last = -1;
        // "mark N" entries must appear in the order they were added, and any other text fails the
        // test. Dividing the 1e-7 s onsets by 1000 gives 0.1 ms steps.
        for (const EdflibBridge::Annotation& a : info.annotations) {
            if (a.text == QLatin1String("last"))
                last = a.onset / 1000;
            else if (a.text == QStringLiteral("mark %1").arg(marks.size()))
                marks << a.onset / 1000;
            else
                QFAIL(qPrintable(a.text));
        }
        QList<qint64> marksMs;
        for (qint64 m : marks)
            marksMs << m / 10;
        QCOMPARE(marksMs, markMs);
        // Left open, the file holds no "last" marker.
        QCOMPARE(last, closed ? lastSampleTenths : qint64(-1));

        // The EDFlib checks above run even when MNE is unavailable. Only the MNE half is skipped.
        const QString reason = MneBridge::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QJsonObject mne = MneBridge::read(readPath);
        QVERIFY2(!mne.isEmpty(), "MNE did not read the file");
        const double sfreq = mne.value("sfreq").toDouble();
        // MNE's tolerance is looser than EDFlib's 1e-15.
        QVERIFY2(std::fabs(sfreq - fraction) <= 1e-13 * fraction, qPrintable(QString::number(sfreq, 'g', 17)));
        QCOMPARE(float(sfreq), rate);
        QCOMPARE(qint64(mne.value("n_times").toInt()), expectedSamples);
        const QJsonArray o2 = mne.value("data").toArray().at(1).toArray();
        QVERIFY(std::fabs(o2.last().toDouble() + double(value(1, int(expectedSamples - 1)))) <= step * 1.001);
        QList<qint64> mneMarks;
        double mneLast = -1.0;
        for (const QJsonValue& v : mne.value("annotations").toArray()) {
            const QJsonObject a = v.toObject();
            if (a.value("description").toString() == QLatin1String("last"))
                mneLast = a.value("onset").toDouble();
            else
                mneMarks << qRound64(a.value("onset").toDouble() * 10000.0);
        }
        QCOMPARE(mneMarks, marks);
        if (closed) {
            // Kept by MNE: inside the data, at the last sample.
            QVERIFY2(mneLast >= 0.0 && mneLast <= double(expectedSamples - 1) / fraction,
                     qPrintable(QString::number(mneLast, 'g', 12)));
            QCOMPARE(qRound64(mneLast * 10000.0), lastSampleTenths);
        } else {
            QCOMPARE(mneLast, -1.0);
            // The writer was only flushed, so it is closed here after the copy was read.
            QVERIFY(w.close());
        }
    }

    void annotationsPastTheLastWholeSecondStayInTheData_data()
    {
        QTest::addColumn<int>("before");  // samples before the annotation, 250 a second
        QTest::addColumn<int>("onsetMs"); // -1: the place of the next sample
        QTest::addColumn<int>("after");   // samples after it
        QTest::addColumn<int>("placedMs");
        QTest::addColumn<int>("samples");
        // 625 samples (2.5 s) put the next sample at 2500 ms. Only 500 samples (2 s) survive, so
        // the marker moves to sample 499, at 1996 ms.
        QTest::newRow("in the unfinished second") << 625 << -1 << 0 << 1996 << 500;
        // Onset 1100 ms lies ahead of 260 samples (1.04 s). 250 survive, so it lands on sample
        // 249, at 996 ms.
        QTest::newRow("ahead of the samples, the second ends first") << 240 << 1100 << 20 << 996 << 250;
        // 500 samples reach 2 s, so 1100 ms lies inside the data and stays put.
        QTest::newRow("ahead of the samples, reached") << 240 << 1100 << 260 << 1100 << 500;
    }

    // An annotation past the last whole second at close lies at the last sample instead: MNE omits
    // none as outside the data, and the writer hands back its true onset.
    void annotationsPastTheLastWholeSecondStayInTheData()
    {
        QFETCH(int, before);
        QFETCH(int, onsetMs);
        QFETCH(int, after);
        QFETCH(int, placedMs);
        QFETCH(int, samples);
        const QString path = dir.filePath(QStringLiteral("late%1-%2.edf").arg(before).arg(after));
        EDFWriter w(path, {"O1"}, 250, {}, {});
        auto write = [&w](int from, int n) {
            QList<QList<float>> b(1);
            for (int i = 0; i < n; ++i)
                b[0] << value(0, from + i);
            return w.writeData(b);
        };
        QVERIFY(write(0, before));
        // 500 ms lies within the data already written in every row, so the writer returns it
        // unchanged.
        QCOMPARE(w.addAnnotation("inside", 500, 0), 500);
        // trueOnset is the requested time, or for -1 the next sample's time, 2500 ms in the first
        // row.
        const int trueOnset = w.addAnnotation("late", onsetMs, 300);
        QVERIFY(trueOnset >= 0);
        QVERIFY(write(before, after));
        QVERIFY(w.close());
        // No annotation was dropped; a late one is moved, not discarded.
        QVERIFY(w.unstoredAnnotations().isEmpty());
        const QList<EDFWriter::UnstoredAnnotation> moved = w.annotationsMovedToEnd();
        // A move is reported only when the placed onset differs from the true one. The report
        // keeps the true onset and the 300 ms duration.
        QCOMPARE(moved.size(), placedMs == trueOnset ? 0 : 1);
        if (!moved.isEmpty()) {
            QCOMPARE(moved.first().onsetMs, qint64(trueOnset));
            QCOMPARE(moved.first().durationMs, 300);
        }

        const QJsonObject mne = readWithMne(path);
        QVERIFY2(!mne.isEmpty(), "MNE did not read the file");
        QCOMPARE(mne.value("n_times").toInt(), samples);
        const QJsonArray annotations = mne.value("annotations").toArray();
        QCOMPARE(annotations.size(), 2);
        QCOMPARE(annotations.at(0).toObject().value("onset").toDouble(), 0.5);
        QCOMPARE(annotations.at(1).toObject().value("description").toString(), QStringLiteral("late"));
        // MNE reads the late annotation at its placed time, inside the data.
        QCOMPARE(annotations.at(1).toObject().value("onset").toDouble(), placedMs / 1000.0);
    }
};

QTEST_GUILESS_MAIN(TstMneCrosscheck)
#include "tst_mne_crosscheck.moc"
