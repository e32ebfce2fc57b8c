/*
 * Feeds the EdfFileLibrary reader and writer broken input and checks each refusal code. EdfFixture
 * builds a valid file with one 10-sample signal, the annotation signal and three records. Each
 * brokenField row overwrites bytes at one offset and expects the matching error from
 * openForReading; wrongSize and countLeftOpenIsReadFromSize change the file's length or record
 * count instead. After a failed open the code sits in the info struct's filetype field, which
 * openCode returns. Further cases cover open failures, the limit on open files and the refusals of
 * the writing API.
 */
#include "edffilelibrary.h"
#include "edffixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace EdfFileLibrary;

// Every header field broken in turn, broken annotation signals, truncated and
// resized files: the reader answers with its error code and keeps no handle.
class TstEdfMalformed : public QObject
{
    Q_OBJECT
private:
    // Every file written here goes into this directory; counter gives each one a new name so rows
    // never share a file.
    QTemporaryDir dir;
    int counter = 0;

    // Writes bytes to a new file and opens it in the given mode. Returns 0 when it opens, closing
    // the handle at once, or else the error code the library left in filetype.
    int openCode(const QByteArray& bytes, int mode = 2)
    {
        const QString path = dir.filePath(QStringLiteral("f%1.edf").arg(++counter));
        writeBytes(path, bytes);
        auto info = std::make_unique<edf_file_info_struct>();
        const int result = openForReading(QFile::encodeName(path).constData(), info.get(), mode);
        if (result == 0) {
            // Closing each successful open keeps openFileCount at zero for the checks that follow.
            closeFile(info->handle);
            return 0;
        }
        return info->filetype;
    }

private slots:
    void brokenField_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        const EdfFixture f; // one "O1" signal of 10 samples + the annotation signal, 3 records
        const int h = f.headerSize();
        const int rec = f.recordSize();
        // Record 0 starts right after the header; the O1 signal's 10 two-byte samples take its
        // first 20 bytes, so the annotation signal begins at h + 20.
        const int ann = h + 20; // annotation signal of record 0
        // Writing "0" at offset 0 leaves the version field as it was, so this row is the baseline
        // and must open.
        QTest::newRow("valid file") << 0 << QByteArray("0") << 0;
        // Offsets follow the EDF main header: version at 0, patient at 8, recording at 88, start
        // date at 168, start time at 176, header size at 184, reserved at 192, record count at
        // 236, record duration at 244, signal count at 252.
        QTest::newRow("version") << 0 << QByteArray("1") << ErrFormat;
        QTest::newRow("version BDF marker") << 0 << QByteArray("\xFF" "BIOSEMX") << ErrFormat;
        QTest::newRow("patient control byte") << 10 << QByteArray("\x01") << ErrFormat;
        QTest::newRow("patient empty code") << 8 << QByteArray(" ") << ErrFormat;
        QTest::newRow("patient sex") << 10 << QByteArray("Q") << ErrFormat;
        QTest::newRow("patient birthdate") << 12 << QByteArray("5") << ErrFormat;
        QTest::newRow("recording keyword") << 88 << QByteArray("Stopdate  ") << ErrFormat;
        // The date inside the recording field, at 98, must agree with the start date field.
        QTest::newRow("recording date differs") << 98 << QByteArray("06") << ErrFormat;
        QTest::newRow("recording month") << 101 << QByteArray("Mar") << ErrFormat;
        QTest::newRow("recording double space") << 111 << QByteArray("  ") << ErrFormat;
        QTest::newRow("start day 32") << 168 << QByteArray("32") << ErrFormat;
        QTest::newRow("start month 13") << 171 << QByteArray("13") << ErrFormat;
        QTest::newRow("start date separator") << 170 << QByteArray("/") << ErrFormat;
        QTest::newRow("start hour 24") << 176 << QByteArray("24") << ErrFormat;
        QTest::newRow("start second 60") << 182 << QByteArray("60") << ErrFormat;
        QTest::newRow("header size") << 184 << QByteArray("512     ") << ErrFormat;
        QTest::newRow("header size text") << 184 << QByteArray("0x300   ") << ErrFormat;
        QTest::newRow("reserved control byte") << 200 << QByteArray("\t") << ErrFormat;
        // EDF+D in the reserved field marks a discontinuous file, which has its own code.
        QTest::newRow("discontinuous") << 192 << QByteArray("EDF+D") << ErrDiscontinuous;
        QTest::newRow("record count text") << 236 << QByteArray("3x      ") << ErrFormat;
        // A count beyond the file (a copy cut short) reads the whole records there are.
        QTest::newRow("record count beyond file") << 236 << QByteArray("4       ") << 0;
        // Even a huge count opens, as only the records present are read.
        QTest::newRow("record count huge") << 236 << QByteArray("99999999") << 0;
        // A count of -2 is refused, while -1 and 0 are worked out from the file size (see
        // countLeftOpenIsReadFromSize).
        QTest::newRow("record count overflow") << 236 << QByteArray("-2      ") << ErrFormat;
        QTest::newRow("duration text") << 244 << QByteArray("one     ") << ErrFormat;
        QTest::newRow("duration negative") << 244 << QByteArray("-1      ") << ErrFormat;
        QTest::newRow("duration zero") << 244 << QByteArray("0       ") << ErrFormat;
        QTest::newRow("signals zero") << 252 << QByteArray("0   ") << ErrFormat;
        // 641 signals are refused here, and openForWriting refuses the same count.
        QTest::newRow("signals 641") << 252 << QByteArray("641 ") << ErrFormat;
        QTest::newRow("signals text") << 252 << QByteArray("two ") << ErrFormat;
        // fieldOffset(k, s) points at field k of signal s, in the EDF signal header's order:
        // label, transducer, dimension, physical minimum and maximum, digital minimum and maximum,
        // prefilter, samples per record, reserved.
        QTest::newRow("label control byte") << f.fieldOffset(0, 0) << QByteArray("\x7F") << ErrFormat;
        // Changing the annotation signal's label leaves the file without an annotation signal.
        QTest::newRow("no annotation signal") << f.fieldOffset(0, 1) << QByteArray("EDF Annotation_") << ErrFormat;
        QTest::newRow("annotation transducer") << f.fieldOffset(1, 1) << QByteArray("x") << ErrFormat;
        QTest::newRow("dimension control byte") << f.fieldOffset(2, 0) << QByteArray("\x02") << ErrFormat;
        // The fixture's physical maximum is 3276.7, so writing it as the minimum leaves an empty
        // range; the exponent form 3.2767E3 written into the maximum below is accepted.
        QTest::newRow("physical min equals max") << f.fieldOffset(3, 0) << QByteArray("3276.7  ") << ErrFormat;
        QTest::newRow("physical min text") << f.fieldOffset(3, 0) << QByteArray("1,5     ") << ErrFormat;
        QTest::newRow("physical max two dots") << f.fieldOffset(4, 0) << QByteArray("1.2.3   ") << ErrFormat;
        QTest::newRow("physical max exponent") << f.fieldOffset(4, 0) << QByteArray("3.2767E3") << 0;
        QTest::newRow("digital min beyond 16 bit") << f.fieldOffset(5, 0) << QByteArray("-40000  ") << ErrFormat;
        QTest::newRow("digital max equals min") << f.fieldOffset(6, 0) << QByteArray("-32768  ") << ErrFormat;
        // The annotation signal must keep its own digital range; lowering its maximum is refused.
        QTest::newRow("annotation digital range") << f.fieldOffset(6, 1) << QByteArray("32766   ") << ErrFormat;
        QTest::newRow("annotation prefilter") << f.fieldOffset(7, 1) << QByteArray("x") << ErrFormat;
        QTest::newRow("samples zero") << f.fieldOffset(8, 0) << QByteArray("0       ") << ErrFormat;
        QTest::newRow("samples negative") << f.fieldOffset(8, 0) << QByteArray("-10     ") << ErrFormat;
        QTest::newRow("samples huge") << f.fieldOffset(8, 0) << QByteArray("99999999") << ErrFormat;
        QTest::newRow("samples size mismatch") << f.fieldOffset(8, 0) << QByteArray("11      ") << ErrFormat;
        QTest::newRow("signal reserved control") << f.fieldOffset(9, 0) << QByteArray("\x01") << ErrFormat;
        // Rows from here edit record data. Each record's annotation signal must open with its
        // time-keeping TAL, and its onset must match the one-second record steps, so +1 in record
        // 0 and +5 in record 1 are refused.
        QTest::newRow("time-keeping missing") << ann << QByteArray("x0") << ErrFormat;
        QTest::newRow("first onset a second") << ann << QByteArray("+1") << ErrFormat;
        QTest::newRow("record onset gap") << ann + rec << QByteArray("+5") << ErrFormat;
        // An 0x01 as the record's last byte, and further below an x after the padding, are
        // refused.
        QTest::newRow("annotation last byte") << h + rec - 1 << QByteArray("\x01") << ErrFormat;
        // Malformed TALs, each refused: text not closed by 0x14, 0x15 after text, 0x15 with no
        // duration, an onset without sign, and an onset of 17 digits.
        QTest::newRow("TAL without 0x14") << ann + 5 << QByteArray("+1\x14" "abc") << ErrFormat;
        QTest::newRow("TAL misplaced 0x15") << ann + 5 << QByteArray("+1\x14" "a\x15" "b\x14") << ErrFormat;
        QTest::newRow("TAL empty duration") << ann + 5 << QByteArray("+1\x15\x14" "a\x14") << ErrFormat;
        QTest::newRow("TAL onset sign") << ann + 5 << QByteArray("1\x14" "a\x14") << ErrFormat;
        QTest::newRow("bytes after padding") << ann + 60 << QByteArray("x") << ErrFormat;
        QTest::newRow("TAL onset huge") << ann + 5 << QByteArray("+99999999999999999\x14" "a\x14") << ErrFormat;
    }
    void brokenField()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        QByteArray file = EdfFixture().build();
        // Replacing with the same length overwrites in place, so the file keeps its size.
        file.replace(offset, bytes.size(), bytes);
        QCOMPARE(openCode(file), code);
        // Whether the open failed or succeeded, no handle may remain.
        QCOMPARE(openFileCount(), 0);
    }

    void wrongSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("records"); // read when the file opens
        const EdfFixture f;
        // Header plus three records, the fixture's full size.
        const int whole = f.headerSize() + 3 * f.recordSize();
        QTest::newRow("empty file") << 0 << ErrShortHeader << 0;
        QTest::newRow("half main header") << 100 << ErrShortHeader << 0;
        QTest::newRow("inside signal header") << 300 << ErrShortHeader << 0;
        // A copy cut short keeps its whole records (none, when it ends in the first one).
        QTest::newRow("header only") << f.headerSize() << 0 << 0;
        // whole - 1 leaves two whole records, as does removing one full record.
        QTest::newRow("one byte short") << whole - 1 << 0 << 2;
        QTest::newRow("one record short") << whole - f.recordSize() << 0 << 2;
        QTest::newRow("inside the first record") << f.headerSize() + 5 << 0 << 0;
        // A tail after the last whole record is what a crash leaves: read up to the last record.
        QTest::newRow("one byte longer") << whole + 1 << 0 << 3;
    }
    void wrongSize()
    {
        QFETCH(int, size);
        QFETCH(int, code);
        QFETCH(int, records);
        QByteArray file = EdfFixture().build();
        // Shorter sizes truncate the file; longer ones append NUL bytes.
        if (size <= file.size())
            file.truncate(size);
        else
            file.append(QByteArray(size - file.size(), '\0'));
        const QString path = dir.filePath(QStringLiteral("size%1.edf").arg(++counter));
        writeBytes(path, file);
        auto info = std::make_unique<edf_file_info_struct>();
        const int result = openForReading(QFile::encodeName(path).constData(), info.get(), 2);
        // On failure the error code is in filetype; on success 0 is compared.
        QCOMPARE(result == 0 ? 0 : info->filetype, code);
        if (result != 0)
            return;
        QCOMPARE(info->datarecords_in_file, qint64(records));
        // Records last one second, so the duration is the record count times TimeUnitsPerSecond.
        QCOMPARE(info->file_duration, qint64(records) * TimeUnitsPerSecond);
        QCOMPARE(info->signalparam[0].smp_in_file, qint64(records) * 10);
        std::vector<double> samples(40);
        // Asking for 40 samples returns only what the records hold, records × 10, e.g. 20 for two
        // records.
        QCOMPARE(readPhysicalSamples(info->handle, 0, 40, samples.data()), records * 10);
        QCOMPARE(closeFile(info->handle), 0);
    }

    void countLeftOpenIsReadFromSize_data()
    {
        QTest::addColumn<QByteArray>("count");
        QTest::newRow("-1 of an unclosed file") << QByteArray("-1      ");
        QTest::newRow("0 before the first update") << QByteArray("0       ");
    }
    void countLeftOpenIsReadFromSize()
    {
        QFETCH(QByteArray, count);
        QByteArray file = EdfFixture().build();
        // Overwrites the whole 8-byte record count at offset 236.
        file.replace(236, 8, count);
        const QString path = dir.filePath("unclosed.edf");
        // Seven NUL bytes after the three records form a partial record, which must not be
        // counted: the count comes from the size as 3.
        writeBytes(path, file + QByteArray(7, '\0'));
        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(QFile::encodeName(path).constData(), info.get(), 2), 0);
        QCOMPARE(info->datarecords_in_file, qint64(3));
        QCOMPARE(closeFile(info->handle), 0);
    }

    void openFailures()
    {
        auto info = std::make_unique<edf_file_info_struct>();
        // A missing path and a directory both fail with -1 and leave ErrCannotOpen in filetype.
        QCOMPARE(openForReading(QFile::encodeName(dir.filePath("missing.edf")).constData(), info.get(), 2), -1);
        QCOMPARE(info->filetype, ErrCannotOpen);
        QCOMPARE(openForReading(QFile::encodeName(dir.path()).constData(), info.get(), 2), -1);
        QCOMPARE(info->filetype, ErrCannotOpen);
        // Mode 3 is refused with ErrAnnotationMode even on a valid file.
        QCOMPARE(openCode(EdfFixture().build(), 3), ErrAnnotationMode);

        const QString path = dir.filePath("twice.edf");
        writeBytes(path, EdfFixture().build());
        const QByteArray p = QFile::encodeName(path);
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        const int handle = info->handle;
        auto second = std::make_unique<edf_file_info_struct>();
        // While the first handle lives, the same path is refused for reading and for writing.
        QCOMPARE(openForReading(p.constData(), second.get(), 2), -1);
        QCOMPARE(second->filetype, ErrAlreadyOpen);
        QCOMPARE(openForWriting(p.constData(), FileEDFPlus, 1), ErrAlreadyOpen);
        QCOMPARE(closeFile(handle), 0);
        // A handle closed once is unknown afterwards.
        QCOMPARE(closeFile(handle), ErrGeneric);
    }

    void sixtyFourFilesAtMost()
    {
        QList<int> handles;
        // Fills every slot with write handles; one more must then fail with ErrTooManyFiles.
        for (int i = 0; i < MaxOpenFiles; ++i) {
            const int h = openForWriting(QFile::encodeName(dir.filePath(QStringLiteral("many%1.edf").arg(i))).constData(),
                                         FileEDFPlus, 1);
            QVERIFY(h >= 0);
            handles << h;
        }
        QCOMPARE(openForWriting(QFile::encodeName(dir.filePath("one-more.edf")).constData(), FileEDFPlus, 1),
                 ErrTooManyFiles);
        for (int h : handles)
            closeFile(h); // no samples per record set: the header is refused
        // Even though closeFile refuses these headers, each slot is freed.
        QCOMPARE(openFileCount(), 0);
    }

    void writeSideRefusals()
    {
        const QByteArray p = QFile::encodeName(dir.filePath("refusals.edf"));
        // File type 0 and 641 signals are refused at open, each with its own code.
        QCOMPARE(openForWriting(p.constData(), 0, 1), ErrFileType);
        QCOMPARE(openForWriting(p.constData(), FileEDFPlus, 641), ErrSignalCount);
        const int h = openForWriting(p.constData(), FileEDFPlus, 1);
        QVERIFY(h >= 0);
        // Each setter refuses an out-of-range value: a digital range beyond 16 bits, zero samples,
        // a signal index past the only signal, a label naming the annotation signal in other case
        // and padding, a physical maximum too long for its field, gender 2, birth year 1799, and
        // an annotation at onset -1.
        QCOMPARE(setDigitalMaximum(h, 0, 40000), ErrGeneric);
        QCOMPARE(setDigitalMinimum(h, 0, -40000), ErrGeneric);
        QCOMPARE(setSamplesPerRecord(h, 0, 0), ErrGeneric);
        QCOMPARE(setSignalLabel(h, 1, "x"), ErrGeneric);
        QCOMPARE(setSignalLabel(h, 0, " edf annotations "), ErrGeneric);
        QCOMPARE(setPhysicalMaximum(h, 0, 1e9), ErrGeneric); // does not fit the 8-character field
        QCOMPARE(setGender(h, 2), ErrGeneric);
        QCOMPARE(setBirthdate(h, 1799, 1, 1), ErrGeneric);
        QCOMPARE(writeAnnotation(h, -1, 0, "x"), ErrGeneric);
        // These return values are not checked; physical minimum and maximum are both 100, an empty
        // range.
        setPhysicalMaximum(h, 0, 100);
        setPhysicalMinimum(h, 0, 100);
        setDigitalMaximum(h, 0, 32767);
        setDigitalMinimum(h, 0, -32768);
        setSamplesPerRecord(h, 0, 4);
        const double samples[4] = {0, 1, 2, std::numeric_limits<double>::quiet_NaN()};
        // The first write fails with ErrHeaderPhysicalEqual and leaves the header unwritten, so a
        // second attempt fails the same way and the setters still take changes.
        QCOMPARE(writePhysicalSamples(h, samples), ErrHeaderPhysicalEqual);
        QCOMPARE(writePhysicalSamples(h, samples), ErrHeaderPhysicalEqual);
        QCOMPARE(setPhysicalMinimum(h, 0, -100), 0);
        // Once the range is fixed, the samples and the header are written.
        QCOMPARE(writePhysicalSamples(h, samples), 0);
        QCOMPARE(setPhysicalMinimum(h, 0, -50), ErrGeneric); // header written: no more changes
        QCOMPARE(closeFile(h), 0);
        const QByteArray file = readBytes(dir.filePath("refusals.edf"));
        // Data start after 768 bytes: a 256-byte main header plus 256 bytes for each of O1 and the
        // annotation signal. Samples are 16-bit little-endian, so sample 3 occupies bytes 6 and 7,
        // and 0x8000 is -32768.
        const int first = 3 * 256;
        // NaN is stored as the digital minimum.
        QCOMPARE(quint8(file.at(first + 6)) | (quint8(file.at(first + 7)) << 8), 0x8000);
    }
};

// QTEST_GUILESS_MAIN runs the slots with a core application only, no GUI.
QTEST_GUILESS_MAIN(TstEdfMalformed)
#include "tst_edfmalformed.moc"
