/*
 * Tests the EDF+/BDF+ file library by writing small files into a temporary directory, then
 * checking their raw bytes and what the library's own reader returns. writeFile builds
 * multi-signal files with a known sample pattern for roundTrip and the thread test. The other
 * slots write one-signal files directly and inspect fixed header and record offsets. The call
 * order is always the same: openForWriting, the per-signal setters and any duration setting before
 * the header goes out, then writePhysicalSamples, writeAnnotation and closeFile. Reading then goes
 * through openForReading and the handle in the returned info. openFileCount at the end of some
 * slots shows that every handle opened there was released.
 */
#include "edffilelibrary.h"
#include "edffixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <memory>

using namespace EdfFileLibrary;

namespace {

// With the defaults (2 signals, 10 samples per record, 3 records, EDF+), roundTrip's size,
// duration and sample checks hold; changing them changes those expected numbers.
struct FileShape {
    int signalCount = 2;
    int samplesPerRecord = 10;
    int records = 3;
    bool bdf = false;
};

// Writes a small file: signal s, sample i of record r holds r*100 + s*10 + i.
int writeFile(const QByteArray& path, const FileShape& shape)
{
    // A negative result means the open failed; it is handed back unchanged so callers can report
    // it.
    const int h = openForWriting(path.constData(), shape.bdf ? FileBDFPlus : FileEDFPlus, shape.signalCount);
    if (h < 0)
        return h;
    for (int s = 0; s < shape.signalCount; ++s) {
        setSignalLabel(h, s, QByteArray("S").append(QByteArray::number(s)).constData());
        setPhysicalDimension(h, s, "uV");
        setPhysicalMaximum(h, s, 32767);
        // Physical and digital ranges are equal, so one physical unit is one digital step and the
        // written values come back within rounding.
        setPhysicalMinimum(h, s, -32768);
        setDigitalMaximum(h, s, 32767);
        setDigitalMinimum(h, s, -32768);
        setSamplesPerRecord(h, s, shape.samplesPerRecord);
        setPrefilter(h, s, "0");
    }
    std::vector<double> buf(static_cast<size_t>(shape.samplesPerRecord));
    // Each writePhysicalSamples call takes one signal's samples for the current record, so signals
    // are written in order inside the record loop.
    for (int r = 0; r < shape.records; ++r) {
        for (int s = 0; s < shape.signalCount; ++s) {
            for (int i = 0; i < shape.samplesPerRecord; ++i)
                buf[static_cast<size_t>(i)] = r * 100 + s * 10 + i;
            const int code = writePhysicalSamples(h, buf.data());
            if (code != 0)
                return code;
        }
    }
    // On success the handle is still open; the caller closes it.
    return h;
}

} // namespace

// Each private slot is a QTest test case; a slot ending in _data supplies the rows for the slot of
// the same name.
class TstEdfFileLibrary : public QObject
{
    Q_OBJECT
private:
    // All slots share this directory, and each gives its files a distinct name, except where a row
    // removes its file first.
    QTemporaryDir dir;
    // The name is encoded for the local file system; callers turn it back with
    // QString::fromLocal8Bit to check sizes and bytes.
    QByteArray path(const char* name) const { return QFile::encodeName(dir.filePath(name)); }

private slots:
    // Header numbers take exactly 8 characters: left-justified, padded with spaces and cut rather
    // than rounded (200.12345678 gives 200.1234, 123456.75 gives 123456.7).
    void formatReal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 1000.0 << QByteArray("1000    ");
        QTest::newRow("negative half") << -0.5 << QByteArray("-0.5    ");
        QTest::newRow("cut to 8") << 200.12345678 << QByteArray("200.1234");
        QTest::newRow("large fraction cut") << 123456.75 << QByteArray("123456.7");
        QTest::newRow("min") << -32768.0 << QByteArray("-32768  ");
        QTest::newRow("max 24 bit phys") << 400000.0 << QByteArray("400000  ");
    }
    void formatReal()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        // Only the first 8 bytes are compared, so whatever formatReal puts in the ninth is
        // ignored.
        char out[9];
        EdfFileLibrary::formatReal(value, out);
        QCOMPARE(QByteArray(out, 8), text);
    }

    void utf8Cut()
    {
        // "aé" repeated: a cut inside the two-byte é moves back to before it.
        const QByteArray text = QString::fromUtf8("aaa\xC3\xA9").toUtf8();
        // é takes bytes 3 and 4, so a limit of 4 would split it and the cut falls back to 3; a
        // limit of 5 keeps it; a limit past the end gives the whole length.
        QCOMPARE(utf8CutLength(text.constData(), 4), 3);
        QCOMPARE(utf8CutLength(text.constData(), 5), 5);
        QCOMPARE(utf8CutLength("abc", 40), 3);
    }

    void roundTrip_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::newRow("edf+") << false;
        QTest::newRow("bdf+") << true;
    }
    void roundTrip()
    {
        QFETCH(bool, bdf);
        FileShape shape;
        shape.bdf = bdf;
        const QByteArray p = path(bdf ? "rt.bdf" : "rt.edf");
        const int h = writeFile(p, shape);
        QVERIFY2(h >= 0, QByteArray::number(h));
        QCOMPARE(writeAnnotation(h, 12345, 0, "first"), 0);
        QCOMPARE(writeAnnotation(h, 20000, -1, "second"), 0);
        QCOMPARE(closeFile(h), 0);

        // A sample is 2 bytes in EDF and 3 in BDF.
        const int width = bdf ? 3 : 2;
        const qint64 recordSize = AnnotationBytesPerRecord + shape.signalCount * shape.samplesPerRecord * width;
        // The header is one 256-byte block plus one per signal, counting the annotation signal: 4
        // × 256 here, plus 3 records of annotation room and 2 × 10 samples.
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(p)).size(), (shape.signalCount + 2) * 256 + shape.records * recordSize);

        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        QCOMPARE(info->filetype, bdf ? int(FileBDFPlus) : int(FileEDFPlus));
        QCOMPARE(info->edfsignals, shape.signalCount);
        QCOMPARE(info->datarecords_in_file, qint64(shape.records));
        // Three records of the default one-second duration give 3 s, in TimeUnitsPerSecond steps.
        QCOMPARE(info->file_duration, qint64(shape.records) * TimeUnitsPerSecond);
        // Labels come back space-padded to the field's 16 characters.
        QCOMPARE(QByteArray(info->signalparam[1].label), QByteArray("S1              "));
        QCOMPARE(info->annotations_in_file, qint64(2));
        edf_annotation_struct a;
        QCOMPARE(annotationAt(info->handle, 0, &a), 0);
        // writeAnnotation takes onsets in 0.1-ms steps (12345 is 1.2345 s), and the reader reports
        // them 1000 times finer.
        QCOMPARE(a.onset, qint64(12345) * 1000);
        QCOMPARE(QByteArray(a.annotation), QByteArray("first"));
        QCOMPARE(QByteArray(a.duration), QByteArray("0"));
        QCOMPARE(annotationAt(info->handle, 1, &a), 0);
        // 20000 steps is 2 s; a duration of -1 was written as no duration, so the reader gives an
        // empty string, while 0 gives "0".
        QCOMPARE(a.onset, qint64(2) * TimeUnitsPerSecond);
        QCOMPARE(QByteArray(a.duration), QByteArray());

        std::vector<double> buf(40);
        QCOMPARE(seek(info->handle, 1, 5, 0), qint64(5));
        QCOMPARE(readPhysicalSamples(info->handle, 1, 10, buf.data()), 10);
        for (int i = 0; i < 10; ++i) {
            const int sample = 5 + i;
            // Sample index 5 + i spans records: for i = 7 the index is 12, record 1, position 2,
            // value 100 + 10 + 2 = 112. The tolerance covers conversion rounding.
            const double expected = (sample / 10) * 100 + 10 + sample % 10;
            QVERIFY2(std::fabs(buf[size_t(i)] - expected) <= 1.0, qPrintable(QString::number(buf[size_t(i)])));
        }
        // After reading 10 samples from 5, the position is 15 of 30, so a request for 40 returns
        // the remaining 15 and the next returns 0.
        QCOMPARE(readPhysicalSamples(info->handle, 1, 40, buf.data()), 15);
        QCOMPARE(readPhysicalSamples(info->handle, 1, 40, buf.data()), 0);
        // Seeks are clamped to the signal's range: below 0 gives 0, and past the end gives 30 (3
        // records of 10).
        QCOMPARE(seek(info->handle, 0, -5, 0), qint64(0));
        QCOMPARE(seek(info->handle, 0, 1000, 0), qint64(30));
        QCOMPARE(closeFile(info->handle), 0);
        // Both the writing and the reading handle must be released by now.
        QCOMPARE(openFileCount(), 0);
    }

    void talBytesAndConversion()
    {
        const QByteArray p = path("tal.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        QVERIFY(h >= 0);
        setPhysicalMaximum(h, 0, 32767);
        setPhysicalMinimum(h, 0, -32768);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 3);
        QCOMPARE(writeAnnotation(h, 12345, 0, "text"), 0);
        // 100.7 and -100.7 become 100 and -100, cut toward zero, and 40000 is clamped to the
        // digital maximum 32767.
        const double samples[3] = {100.7, -100.7, 40000};
        QCOMPARE(writePhysicalSamples(h, samples), 0);
        QCOMPARE(recordsWritten(h), qint64(1));
        QCOMPARE(closeFile(h), 0);
        const QByteArray file = readBytes(QString::fromLocal8Bit(p));
        // One signal plus the annotation signal gives a 3 × 256-byte header, so the first record
        // starts at byte 768.
        const int record = 512 + 256;
        // The record is 3 samples × 2 bytes followed by the full annotation room.
        QCOMPARE(file.size(), record + 6 + AnnotationBytesPerRecord);
        // Samples are 16-bit little-endian two's complement.
        auto digital = [&](int i) { return int(qint16(quint8(file.at(record + 2 * i)) | (quint8(file.at(record + 2 * i + 1)) << 8))); };
        QCOMPARE(digital(0), 100);
        QCOMPARE(digital(1), -100);
        QCOMPARE(digital(2), 32767);
        // The record starts with a time-keeping TAL "+0" ended by 0x14 0x14 0x00, then the
        // annotation TAL "+1.2345", 0x15, duration "0", 0x14, text, 0x14, 0x00. The explicit size
        // of 22 keeps the embedded NULs.
        const QByteArray expected = QByteArray("+0\x14\x14\0+1.2345\x15" "0\x14" "text\x14\0", 22);
        QCOMPARE(file.mid(record + 6, expected.size()), expected);
        // The unused rest of the annotation room is zero-filled.
        QCOMPARE(file.mid(record + 6 + expected.size()),
                 QByteArray(AnnotationBytesPerRecord - expected.size(), '\0'));
        // With nothing set, the patient field holds the four X subfields.
        QCOMPARE(file.mid(8, 80), QByteArray("X X X X").leftJustified(80, ' '));
        QVERIFY(file.mid(88, 80).startsWith("Startdate "));
        // 21 bytes skip "Startdate " (10) and the 11-character date; the three remaining recording
        // subfields default to X.
        QCOMPARE(file.mid(88 + 21, 59), QByteArray(" X X X").leftJustified(59, ' '));
    }

    // The record duration in 100-ns units: whole seconds as before, and fractions the header's 8
    // characters state exactly; the time-keeping onsets, the annotation room (300 bytes a second,
    // whole samples) and the placement of annotations follow it, and our reader reads it back.
    void fractionalRecordDurations_data()
    {
        // The last three rows are refused: 0.1234567 s needs 9 characters, 0 s is no duration, and
        // 101 s is longer than the library accepts.
        QTest::addColumn<qint64>("units");
        QTest::addColumn<QByteArray>("field");   // the header's duration; empty: refused
        QTest::addColumn<int>("annotationBytes"); // per record
        QTest::addColumn<QByteArray>("second");  // time-keeping onset of the second record
        QTest::newRow("1 s") << qint64(10000000) << QByteArray("1       ") << 300 << QByteArray("+1");
        QTest::newRow("2 s") << qint64(20000000) << QByteArray("2       ") << 600 << QByteArray("+2");
        QTest::newRow("0.994 s") << qint64(9940000) << QByteArray("0.994   ") << 300 << QByteArray("+0.994");
        QTest::newRow("0.96 s") << qint64(9600000) << QByteArray("0.96    ") << 288 << QByteArray("+0.96");
        QTest::newRow("0.5 s") << qint64(5000000) << QByteArray("0.5     ") << 150 << QByteArray("+0.5");
        QTest::newRow("0.999999 s") << qint64(9999990) << QByteArray("0.999999") << 300 << QByteArray("+0.999999");
        QTest::newRow("12.34567 s") << qint64(123456700) << QByteArray("12.34567") << 3708 << QByteArray("+12.34567");
        QTest::newRow("0.1234567 s: 9 characters") << qint64(1234567) << QByteArray() << 0 << QByteArray();
        QTest::newRow("0 s") << qint64(0) << QByteArray() << 0 << QByteArray();
        QTest::newRow("past the longest record") << qint64(1010000000) << QByteArray() << 0 << QByteArray();
    }
    void fractionalRecordDurations()
    {
        QFETCH(qint64, units);
        QFETCH(QByteArray, field);
        QFETCH(int, annotationBytes);
        QFETCH(QByteArray, second);
        const QByteArray p = path("fraction.edf");
        // Every row reuses the same path, so the previous row's file is removed first.
        QFile::remove(QString::fromLocal8Bit(p));
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        QVERIFY(h >= 0);
        setPhysicalMaximum(h, 0, 32767);
        setPhysicalMinimum(h, 0, -32768);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 4);
        // A refused duration returns ErrGeneric and leaves nothing more to check for that row.
        QCOMPARE(setRecordDurationUnits(h, units), field.isEmpty() ? ErrGeneric : 0);
        if (field.isEmpty()) {
            QCOMPARE(closeFile(h), 0);
            return;
        }
        // One annotation just inside the second record's end, one just past it: each in its own record.
        const qint64 end2 = (2 * units + 999) / 1000; // 0.1-ms steps, the first at or past the end
        QCOMPARE(writeAnnotation(h, end2 - 1, 0, "inside"), 0);
        QCOMPARE(writeAnnotation(h, end2, 0, "next"), 0);
        const double samples[4] = {1, 2, 3, 4};
        for (int r = 0; r < 3; ++r)
            QCOMPARE(writePhysicalSamples(h, samples), 0);
        QCOMPARE(closeFile(h), 0);

        const QByteArray file = readBytes(QString::fromLocal8Bit(p));
        // Bytes 244 to 251 hold the record duration field.
        QCOMPARE(file.mid(244, 8), field);
        const int header = 768;
        // Each record holds 4 two-byte samples plus the annotation room of this row.
        const int record = 8 + annotationBytes;
        QCOMPARE(file.size(), header + 3 * record);
        // Per-signal fields of 216 bytes per signal precede the samples-per-record fields; +8
        // skips the data signal to the annotation signal, whose count is the room in 2-byte
        // samples.
        QCOMPARE(file.mid(256 + 216 * 2 + 8, 8), QByteArray::number(annotationBytes / 2).leftJustified(8, ' '));
        const QByteArray secondRecord = file.mid(header + record + 8, annotationBytes);
        // The second record's annotation room must open with its own time-keeping onset, written
        // in the same exact form as the header.
        QVERIFY2(secondRecord.startsWith(second + "\x14\x14\0"), secondRecord.left(20).toHex().constData());
        QVERIFY(secondRecord.contains("inside"));
        QVERIFY(file.mid(header + 2 * record + 8, annotationBytes).contains("next"));

        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        QCOMPARE(info->datarecord_duration, units);
        QCOMPARE(info->datarecords_in_file, qint64(3));
        QCOMPARE(info->file_duration, 3 * units);
        QCOMPARE(info->annotations_in_file, qint64(2));
        edf_annotation_struct a {};
        QCOMPARE(annotationAt(info->handle, 0, &a), 0);
        // The reader scales the 0.1-ms onset by 1000, so the stored onset is exact.
        QCOMPARE(a.onset, (end2 - 1) * 1000);
        QCOMPARE(closeFile(info->handle), 0);
        FixedHeader fixed;
        // parseFixedHeader reads the same duration, record count and header size from the raw
        // bytes.
        QVERIFY(parseFixedHeader(file.constData(), &fixed));
        QCOMPARE(fixed.recordDuration, units);
        QCOMPARE(fixed.records, qint64(3));
        QCOMPARE(fixed.headerSize, header);
    }

    // Whole seconds keep the form they had.
    void wholeSecondRecordDurations()
    {
        const QByteArray p = path("whole.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        // Zero and anything above MaxRecordSeconds are refused.
        QCOMPARE(setRecordDuration(h, 0), ErrGeneric);
        QCOMPARE(setRecordDuration(h, MaxRecordSeconds + 1), ErrGeneric);
        QCOMPARE(setRecordDuration(h, 3), 0);
        setPhysicalMaximum(h, 0, 1);
        setPhysicalMinimum(h, 0, -1);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 5);
        // From here on the header is on disk, so the duration can no longer change.
        QCOMPARE(writeHeaderNow(h), 0);
        QCOMPARE(setRecordDuration(h, 1), ErrGeneric); // the header is out
        QCOMPARE(closeFile(h), 0);
        QCOMPARE(readBytes(QString::fromLocal8Bit(p)).mid(244, 8), QByteArray("3       "));
    }

    // No record of invented samples is ever added for annotations: what finds no room is handed back.
    void annotationsWithoutRecordsAreHandedBack()
    {
        const QByteArray p = path("only-annotations.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        setPhysicalMaximum(h, 0, 1);
        setPhysicalMinimum(h, 0, -1);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 5);
        // The annotations are given out of onset order, and the handed-back list comes out sorted.
        QCOMPARE(writeAnnotation(h, 5000, 0, "b"), 0);
        QCOMPARE(writeAnnotation(h, 0, -1, "a"), 0);
        std::vector<edf_write_annotation_struct> unstored;
        QCOMPARE(closeFile(h, &unstored), 0);
        const QByteArray file = readBytes(QString::fromLocal8Bit(p));
        // Only the 768-byte header is written, with a record count of 0.
        QCOMPARE(file.size(), 768);
        QCOMPARE(file.mid(236, 8), QByteArray("0       "));
        QCOMPARE(unstored.size(), size_t(2)); // in onset order
        QCOMPARE(QByteArray(unstored[0].text), QByteArray("a"));
        QCOMPARE(unstored[0].duration, qint64(-1));
        QCOMPARE(QByteArray(unstored[1].text), QByteArray("b"));
        QCOMPARE(unstored[1].onset, qint64(5000));
        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        QCOMPARE(info->datarecords_in_file, qint64(0));
        // Annotations that were handed back are not in the file, so the reader finds none.
        QCOMPARE(info->annotations_in_file, qint64(0));
        closeFile(info->handle);
    }

    // Many annotations at close: packed into the room of the records written, in onset order,
    // the rest handed back; the record count and the signal stay as written.
    void annotationsAtClosePackedIntoWrittenRecords()
    {
        const QByteArray p = path("packed.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        setPhysicalMaximum(h, 0, 1000);
        setPhysicalMinimum(h, 0, -1000);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 4);
        const double samples[4] = {1, 2, 3, 4};
        for (int r = 0; r < 3; ++r)
            QCOMPARE(writePhysicalSamples(h, samples), 0);
        // 40 annotations of the longest text (57-byte TALs), given out of order: each record's
        // annotation signal holds five after its time-keeping TAL.
        const QByteArray text(AnnotationTextBytes, 'x');
        // Each text starts with its two-digit index so the order can be checked. Onsets run from
        // 3.0001 s up, all past the 3 s written, yet 15 still fit into the existing records.
        for (int i = 39; i >= 0; --i) {
            QByteArray t = QByteArray::number(i).rightJustified(2, '0') + text.mid(2);
            QCOMPARE(writeAnnotation(h, 30001 + i * 1000, 5000, t.constData()), 0);
        }
        std::vector<edf_write_annotation_struct> unstored;
        QCOMPARE(closeFile(h, &unstored), 0);
        // No record is added: the size is still 3 records.
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(p)).size(), 768 + 3 * (8 + AnnotationBytesPerRecord));
        // 3 records × 5 TALs store indexes 0 to 14; 15 to 39 come back, the first at 30001 + 15 ×
        // 1000 = 45001.
        QCOMPARE(unstored.size(), size_t(25));
        QCOMPARE(unstored.front().onset, qint64(45001));
        QCOMPARE(QByteArray(unstored.front().text).left(2), QByteArray("15"));
        QCOMPARE(QByteArray(unstored.back().text).left(2), QByteArray("39"));

        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        QCOMPARE(info->datarecords_in_file, qint64(3));
        QCOMPARE(info->annotations_in_file, qint64(15));
        edf_annotation_struct a;
        for (int i = 0; i < 15; ++i) {
            QCOMPARE(annotationAt(info->handle, i, &a), 0);
            // Stored onsets keep their value even though they lie past the file's end; the
            // 5000-step duration reads back as "0.5000".
            QCOMPARE(a.onset, qint64(30001 + i * 1000) * 1000);
            QCOMPARE(QByteArray(a.duration), QByteArray("0.5000"));
            QCOMPARE(QByteArray(a.annotation).left(2), QByteArray::number(i).rightJustified(2, '0'));
        }
        closeFile(info->handle);
    }

    // Only the most recent MaxPendingAnnotations records' room is remembered: annotations at close
    // go to the oldest of those, in order, never into a record that dropped out.
    void annotationsAtCloseUseTheOldestRememberedRoom()
    {
        const QByteArray p = path("many-records.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        setPhysicalMaximum(h, 0, 1000);
        setPhysicalMinimum(h, 0, -1000);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 1);
        const double sample = 1;
        // Five records more than are remembered, so records 0 to 4 drop out of the remembered
        // room.
        const int records = MaxPendingAnnotations + 5;
        for (int r = 0; r < records; ++r)
            QCOMPARE(writePhysicalSamples(h, &sample), 0);
        // Six of the longest: five fill the oldest remembered record, the sixth goes to the next.
        const QByteArray text(AnnotationTextBytes, 'x');
        for (int i = 0; i < 6; ++i) {
            const QByteArray t = "late" + QByteArray::number(i) + text.mid(5);
            // Onsets of 0.1 s would belong to record 0, but that record is no longer remembered.
            QCOMPARE(writeAnnotation(h, 1000 + i, 0, t.constData()), 0);
        }
        std::vector<edf_write_annotation_struct> unstored;
        QCOMPARE(closeFile(h, &unstored), 0);
        QCOMPARE(unstored.size(), size_t(0));
        const QByteArray file = readBytes(QString::fromLocal8Bit(p));
        const int recordSize = 2 + AnnotationBytesPerRecord;
        QCOMPARE(file.size(), 768 + records * recordSize);
        // Each record is 2 sample bytes plus the annotation room, so the byte offset after the
        // header gives the record index.
        const auto recordOf = [&](const char* what) { return (file.indexOf(what) - 768) / recordSize; };
        // Record 5 is the oldest remembered one, and it takes the first five annotations.
        QCOMPARE(recordOf("late0"), 5);
        QCOMPARE(recordOf("late4"), 5);
        QCOMPARE(recordOf("late5"), 6);
    }

    void filesOpenAndCloseFromSeveralThreads()
    {
        // The handle table is shared by every recording and reader thread.
        std::atomic<int> failures {0};
        std::vector<std::thread> threads;
        // Four threads write, close, reopen and close 12 files each under distinct names, so only
        // the library's handle table is shared.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([this, t, &failures] {
                for (int k = 0; k < 12; ++k) {
                    const QByteArray p = path(qPrintable(QStringLiteral("thread%1-%2.edf").arg(t).arg(k)));
                    FileShape shape;
                    const int h = writeFile(p, shape);
                    // Failures are counted instead of asserted, because QTest checks must run on
                    // the test's own thread.
                    if (h < 0 || closeFile(h) != 0) {
                        ++failures;
                        continue;
                    }
                    auto info = std::make_unique<edf_file_info_struct>();
                    if (openForReading(p.constData(), info.get(), 2) != 0 || info->datarecords_in_file != 3)
                        ++failures;
                    else
                        closeFile(info->handle);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        // After every thread joins, no handle may be left in the table.
        QCOMPARE(openFileCount(), 0);
    }

    void patientAndRecordingFields()
    {
        const QByteArray p = path("patient.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        setPhysicalMaximum(h, 0, 1);
        setPhysicalMinimum(h, 0, -1);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 1);
        // Outer spaces are trimmed and inner spaces become underscores, giving P_17.
        QCOMPARE(setPatientCode(h, " P 17 "), 0);
        QCOMPARE(setPatientName(h, "Jane Roe"), 0);
        // Gender 1 is written as M and read back as Male.
        QCOMPARE(setGender(h, 1), 0);
        QCOMPARE(setBirthdate(h, 1980, 1, 2), 0);
        QCOMPARE(setPatientAdditional(h, "left handed"), 0);
        QCOMPARE(setEquipment(h, "Kelvora 8"), 0);
        QCOMPARE(setStartDateTime(h, 2026, 12, 13, 9, 8, 7), 0);
        const double sample = 0;
        QCOMPARE(writePhysicalSamples(h, &sample), 0);
        QCOMPARE(closeFile(h), 0);
        const QByteArray file = readBytes(QString::fromLocal8Bit(p));
        // The birthdate is written as 02-JAN-1980, the name with an underscore, and the additional
        // text keeps its spaces.
        QCOMPARE(file.mid(8, 80), QByteArray("P_17 M 02-JAN-1980 Jane_Roe left handed").leftJustified(80, ' '));
        // The equipment's inner space becomes an underscore; the two X subfields sit before it.
        QCOMPARE(file.mid(88, 80), QByteArray("Startdate 13-DEC-2026 X X Kelvora_8 ").leftJustified(80, ' '));
        // Start date and time take dd.mm.yy and hh.mm.ss, 8 characters each.
        QCOMPARE(file.mid(168, 16), QByteArray("13.12.2609.08.07"));
        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        // The reader turns underscores back into spaces and writes the birthdate as 02 jan 1980.
        QCOMPARE(QByteArray(info->patientcode), QByteArray("P 17"));
        QCOMPARE(QByteArray(info->patient_name), QByteArray("Jane Roe"));
        QCOMPARE(QByteArray(info->gender), QByteArray("Male"));
        QCOMPARE(QByteArray(info->birthdate), QByteArray("02 jan 1980"));
        QCOMPARE(QByteArray(info->equipment), QByteArray("Kelvora 8"));
        QCOMPARE(QByteArray(info->patient_additional), QByteArray("left handed"));
        closeFile(info->handle);
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TstEdfFileLibrary)
#include "tst_edffilelibrary.moc"
