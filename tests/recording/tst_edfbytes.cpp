// The bytes our writers produce are a contract: files already recorded, EDFlib, MNE and our own
// reader rely on them. These tests pin them: whole files of fixed input against digests taken from
// the established writer, and the sample conversion against its definition over values chosen to
// sit on the edges (exact integers after scaling, one step beside them, the 32-bit limits, NaN).

#include "edffilelibrary.h"
#include "edfwriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

using namespace EdfFileLibrary;

namespace {

struct Range {
    double physMin;
    double physMax;
    int digMin;
    int digMax;
};

// Scale and offset as the file format defines them.
struct Scale {
    double bitValue;
    double offset;
    explicit Scale(const Range& r)
        : bitValue((r.physMax - r.physMin) / (double(r.digMax) - r.digMin)), offset(r.physMax / bitValue - r.digMax)
    {
    }
};

// The digital value of a physical one: truncated toward zero, clamped; a quotient that is not a
// finite number within the 32-bit range gives the digital minimum.
int expectedDigital(double x, const Range& r)
{
    const Scale s(r);
    const double q = x / s.bitValue - s.offset;
    if (!(q > -2147483648.0 && q < 2147483648.0))
        return r.digMin;
    return std::clamp(int(q), r.digMin, r.digMax);
}

// A small deterministic generator, the same on every machine.
struct Lcg {
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state >> 33);
    }
    double unit() { return next() / 2147483648.0; } // [0, 1)
};

// Sample i of a signal with range r: a mix of ordinary values and edge cases.
double edgeValue(Lcg& g, const Range& r, int i)
{
    const Scale s(r);
    const double span = r.physMax - r.physMin;
    const auto atDigital = [&](double d) { return (d + s.offset) * s.bitValue; };
    const int k = int(g.next() % 60000) - 30000;
    switch (i % 12) {
    case 0: return r.physMin + (g.unit() * 1.4 - 0.2) * span; // within and beyond the range
    case 1: return atDigital(k);                                // exactly on a step, as a re-recording gives
    case 2: return std::nextafter(atDigital(k), 1e300);
    case 3: return std::nextafter(atDigital(k), -1e300);
    case 4: return atDigital(k + 0.5);
    case 5: return double(float(r.physMin + g.unit() * span));   // samples that come in as float
    case 6: return -atDigital(k);
    case 7: return (g.unit() - 0.5) * 1e-300;                   // around zero, subnormals included
    case 8: return atDigital(double(r.digMax) + (g.next() % 3)); // at and beyond the top
    case 9: return atDigital(double(r.digMin) - (g.next() % 3)); // at and beyond the bottom
    case 10: {
        static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          1e300,
                                          -1e300,
                                          0.0,
                                          -0.0,
                                          2147483648.0,
                                          -2147483648.0};
        const double v = specials[(i / 12) % 9];
        // Also the physical values whose quotient lands on the 32-bit limits and beside them.
        const int nudge = int(g.next() % 3) - 1;
        if ((i / 12) % 9 >= 7) {
            const double q = v > 0 ? 2147483648.0 : -2147483648.0;
            double x = atDigital(q);
            if (nudge)
                x = std::nextafter(x, nudge > 0 ? 1e300 : -1e300);
            return x;
        }
        return v;
    }
    default: return (g.unit() - 0.5) * 4.0 * span;
    }
}

struct SignalSpec {
    const char* label;
    int samples;
    Range range;
};

struct FileSpec {
    bool bdf;
    std::vector<SignalSpec> channels;
    int records;
};

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Writes a file through the library: fixed identification, start and annotations, edge samples.
// Returns the samples given, signal by signal and record by record.
int writeLibraryFile(const QByteArray& path, const FileSpec& spec, std::vector<std::vector<double>>* given,
                     bool wholeRecords = false)
{
    const int n = int(spec.channels.size());
    const int h = openForWriting(path.constData(), spec.bdf ? FileBDFPlus : FileEDFPlus, n);
    if (h < 0)
        return h;
    for (int s = 0; s < n; ++s) {
        const SignalSpec& sig = spec.channels[size_t(s)];
        setSignalLabel(h, s, sig.label);
        setPhysicalDimension(h, s, "uV");
        setPhysicalMaximum(h, s, sig.range.physMax);
        setPhysicalMinimum(h, s, sig.range.physMin);
        setDigitalMaximum(h, s, sig.range.digMax);
        setDigitalMinimum(h, s, sig.range.digMin);
        setSamplesPerRecord(h, s, sig.samples);
        setPrefilter(h, s, "HP:0.5Hz LP:45.0Hz");
    }
    setPatientCode(h, "P-7");
    setPatientName(h, "Ann Example");
    setGender(h, 0);
    setBirthdate(h, 1990, 4, 5);
    setEquipment(h, "bench rig");
    setStartDateTime(h, 2025, 3, 4, 5, 6, 7);
    if (writeHeaderNow(h) != 0)
        return ErrGeneric;
    given->assign(size_t(n), {});
    Lcg g {std::uint64_t(spec.bdf ? 99 : 7)};
    std::vector<double> record;
    for (int r = 0; r < spec.records; ++r) {
        // Annotations as they come during a recording: a few per record, one now and then with a duration.
        for (int a = 0; a < 1 + r % 3; ++a) {
            const QByteArray text = QByteArray("event ") + QByteArray::number(r) + "/" + QByteArray::number(a);
            writeAnnotation(h, std::int64_t(r) * 10000 + a * 1234, a == 1 ? 2500 : -1, text.constData());
        }
        record.clear();
        for (int s = 0; s < n; ++s) {
            const SignalSpec& sig = spec.channels[size_t(s)];
            const size_t from = record.size();
            for (int i = 0; i < sig.samples; ++i)
                record.push_back(edgeValue(g, sig.range, r * sig.samples + i));
            (*given)[size_t(s)].insert((*given)[size_t(s)].end(), record.begin() + qsizetype(from), record.end());
            if (!wholeRecords) {
                const int code = writePhysicalSamples(h, record.data() + from);
                if (code != 0)
                    return code;
            }
        }
        if (wholeRecords) {
            const int code = writePhysicalRecord(h, record.data());
            if (code != 0)
                return code;
        }
    }
    // More annotations than the records have room for: the rest is placed at close, the remainder handed back.
    for (int a = 0; a < 40; ++a)
        writeAnnotation(h, std::int64_t(spec.records) * 10000 + a, -1, QByteArray(AnnotationTextBytes, 'a' + a % 26).constData());
    return h;
}

int digitalAt(const unsigned char* b, bool bdf)
{
    if (!bdf)
        return std::int16_t(b[0] | (b[1] << 8));
    int v = b[0] | (b[1] << 8) | (b[2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

const Range kEdfDefault {-32768, 32767, -32768, 32767};     // one step per microvolt
const Range kBdfDefault {-400000, 400000, -8388608, 8388607}; // the raw recording's range
const Range kBdfNarrow {-400000, 400000, -32768, 32767};
const Range kOdd {-3276.8, 3276.7, -32768, 32767};
const Range kAsymmetric {-100.25, 300.5, -2000, 2047};
const Range kTiny {-0.001, 0.002, -30000, 29000};
const Range kPowerOfTwo {-512, 512, -1024, 1024};

FileSpec edfSpec()
{
    return {false,
            {{"Fp1", 250, kEdfDefault}, {"Fp2", 250, kOdd}, {"O1", 7, kAsymmetric}, {"O2", 33, kTiny},
             {"Cz", 64, kPowerOfTwo}},
            6};
}

FileSpec bdfSpec()
{
    return {true,
            {{"Fp1", 250, kBdfDefault}, {"Fp2", 125, kBdfNarrow}, {"O1", 7, kAsymmetric}, {"O2", 33, kEdfDefault}},
            6};
}

// Many small records (several fill one read call) and wide ones (read signal part by signal part,
// and the one-sample signal record by record).
FileSpec manySmallRecords(bool bdf)
{
    return {bdf, {{"A", 7, kOdd}, {"B", 13, bdf ? kBdfDefault : kEdfDefault}, {"C", 1, kAsymmetric}}, 2000};
}

FileSpec wideRecords(bool bdf)
{
    return {bdf, {{"Wide", 9000, bdf ? kBdfNarrow : kOdd}, {"One", 1, kTiny}}, 40};
}

QByteArray readFile(const QByteArray& path)
{
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstEdfBytes : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QByteArray path(const QString& name) const { return QFile::encodeName(dir.filePath(name)); }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void conversionFollowsTheDefinition_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::newRow("edf+") << false;
        QTest::newRow("bdf+") << true;
    }
    // Every stored sample is the definition's digital value of the physical one given.
    void conversionFollowsTheDefinition()
    {
        QFETCH(bool, bdf);
        const FileSpec spec = bdf ? bdfSpec() : edfSpec();
        const QByteArray p = path(bdf ? "definition.bdf" : "definition.edf");
        std::vector<std::vector<double>> given;
        const int h = writeLibraryFile(p, spec, &given);
        QVERIFY2(h >= 0, QByteArray::number(h));
        QCOMPARE(closeFile(h), 0);
        const QByteArray file = [&] {
            QFile f(QString::fromLocal8Bit(p));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const int width = bdf ? 3 : 2;
        const int n = int(spec.channels.size());
        int recordSize = AnnotationBytesPerRecord;
        for (const SignalSpec& s : spec.channels)
            recordSize += s.samples * width;
        QCOMPARE(file.size(), (n + 2) * 256 + spec.records * recordSize);
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
        for (int r = 0; r < spec.records; ++r) {
            int offset = (n + 2) * 256 + r * recordSize;
            for (int s = 0; s < n; ++s) {
                const SignalSpec& sig = spec.channels[size_t(s)];
                for (int i = 0; i < sig.samples; ++i) {
                    const double x = given[size_t(s)][size_t(r * sig.samples + i)];
                    const int stored = digitalAt(bytes + offset + i * width, bdf);
                    if (stored != expectedDigital(x, sig.range))
                        QFAIL(qPrintable(QStringLiteral("signal %1 record %2 sample %3: %4 stored as %5, expected %6")
                                             .arg(s)
                                             .arg(r)
                                             .arg(i)
                                             .arg(x, 0, 'g', 17)
                                             .arg(stored)
                                             .arg(expectedDigital(x, sig.range))));
                }
                offset += sig.samples * width;
            }
        }
    }

    // A dense sweep around the steps of scales that are not powers of two, where a quotient computed
    // any other way than the definition's can land on the other side of an integer.
    void conversionAtStepEdges_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::addColumn<double>("physMin");
        QTest::addColumn<double>("physMax");
        QTest::addColumn<int>("digMin");
        QTest::addColumn<int>("digMax");
        QTest::newRow("bdf raw range") << true << -400000.0 << 400000.0 << -8388608 << 8388607;
        QTest::newRow("edf tenths") << false << -3276.8 << 3276.7 << -32768 << 32767;
        QTest::newRow("edf thirds") << false << -1.0 << 2.0 << -9 << 0;
        QTest::newRow("bdf odd") << true << -123.456 << 7890.12 << -77777 << 1234567;
    }
    void conversionAtStepEdges()
    {
        QFETCH(bool, bdf);
        QFETCH(double, physMin);
        QFETCH(double, physMax);
        QFETCH(int, digMin);
        QFETCH(int, digMax);
        const Range range {physMin, physMax, digMin, digMax};
        const Scale scale(range);
        constexpr int Samples = 4000;
        const QByteArray p = path(QStringLiteral("edges-%1.%2").arg(QTest::currentDataTag()).arg(bdf ? "bdf" : "edf"));
        const int h = openForWriting(p.constData(), bdf ? FileBDFPlus : FileEDFPlus, 1);
        QVERIFY(h >= 0);
        setPhysicalMaximum(h, 0, physMax);
        setPhysicalMinimum(h, 0, physMin);
        setDigitalMaximum(h, 0, digMax);
        setDigitalMinimum(h, 0, digMin);
        setSamplesPerRecord(h, 0, Samples);
        std::vector<double> all;
        Lcg g {12345};
        for (int r = 0; r < 5; ++r) {
            std::vector<double> record(Samples);
            for (int i = 0; i < Samples; ++i) {
                const double d = digMin + double(g.next() % std::uint32_t(double(digMax) - digMin + 1));
                double x = (d + scale.offset) * scale.bitValue;
                for (int step = 0; step < i % 5; ++step)
                    x = std::nextafter(x, (i / 5) % 2 ? 1e300 : -1e300);
                record[size_t(i)] = (i % 10 == 9) ? -x : x;
            }
            QCOMPARE(writePhysicalSamples(h, record.data()), 0);
            all.insert(all.end(), record.begin(), record.end());
        }
        QCOMPARE(closeFile(h), 0);
        QFile f(QString::fromLocal8Bit(p));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        const int width = bdf ? 3 : 2;
        const int recordSize = Samples * width + AnnotationBytesPerRecord;
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
        int mismatches = 0;
        QString first;
        for (int k = 0; k < int(all.size()); ++k) {
            const int stored = digitalAt(bytes + 768 + (k / Samples) * recordSize + (k % Samples) * width, bdf);
            const int expected = expectedDigital(all[size_t(k)], range);
            if (stored != expected && mismatches++ == 0)
                first = QStringLiteral("%1 stored as %2, expected %3").arg(all[size_t(k)], 0, 'g', 17).arg(stored).arg(expected);
        }
        QVERIFY2(mismatches == 0, qPrintable(QStringLiteral("%1 mismatches; first: %2").arg(mismatches).arg(first)));
    }

    void readFollowsTheDefinition_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::addColumn<bool>("wide");
        QTest::newRow("edf+ small records") << false << false;
        QTest::newRow("bdf+ small records") << true << false;
        QTest::newRow("edf+ wide records") << false << true;
        QTest::newRow("bdf+ wide records") << true << true;
    }
    // Every run of samples read, wherever it starts and ends, is (d + offset) * bit value of the
    // digital values stored, exactly.
    void readFollowsTheDefinition()
    {
        QFETCH(bool, bdf);
        QFETCH(bool, wide);
        const FileSpec spec = wide ? wideRecords(bdf) : manySmallRecords(bdf);
        const QByteArray p = path(QStringLiteral("read-%1-%2").arg(wide).arg(bdf ? "x.bdf" : "x.edf"));
        std::vector<std::vector<double>> given;
        const int h = writeLibraryFile(p, spec, &given);
        QVERIFY2(h >= 0, QByteArray::number(h));
        QCOMPARE(closeFile(h), 0);
        const QByteArray file = readFile(p);
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
        const int width = bdf ? 3 : 2;
        const int n = int(spec.channels.size());
        int recordSize = AnnotationBytesPerRecord;
        for (const SignalSpec& sig : spec.channels)
            recordSize += sig.samples * width;

        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        Lcg g {5};
        std::vector<double> out;
        int signalOffset = 0;
        for (int s = 0; s < n; ++s) {
            const SignalSpec& sig = spec.channels[size_t(s)];
            // The header's physical range (written with its decimals cut to fit 8 characters) sets the scale.
            const edf_signal_info_struct& header = info->signalparam[s];
            const Scale scale(Range {header.phys_min, header.phys_max, header.dig_min, header.dig_max});
            const qint64 total = qint64(sig.samples) * spec.records;
            auto expected = [&](qint64 k) {
                const qint64 at = (n + 2) * 256 + (k / sig.samples) * recordSize + signalOffset + (k % sig.samples) * width;
                return (digitalAt(bytes + at, bdf) + scale.offset) * scale.bitValue;
            };
            // Whole signal, single samples, runs across record and read boundaries, runs past the end.
            QList<std::pair<qint64, qint64>> runs {{0, total}, {0, 1}, {total - 1, 5}, {total - 3, 3}, {sig.samples - 1, 2}};
            for (int k = 0; k < 40; ++k) {
                const qint64 start = g.next() % total;
                runs.append({start, 1 + qint64(g.next() % std::uint32_t(std::min<qint64>(total, 200000)))});
            }
            for (const auto& [start, length] : runs) {
                out.assign(size_t(length), 0.0);
                QCOMPARE(seek(info->handle, s, start, 0), start);
                const qint64 got = readPhysicalSamples(info->handle, s, int(length), out.data());
                QCOMPARE(got, std::min(length, total - start));
                for (qint64 i = 0; i < got; ++i) {
                    if (out[size_t(i)] != expected(start + i))
                        QFAIL(qPrintable(QStringLiteral("signal %1 sample %2: read %3, expected %4")
                                             .arg(s)
                                             .arg(start + i)
                                             .arg(out[size_t(i)], 0, 'g', 17)
                                             .arg(expected(start + i), 0, 'g', 17)));
                }
                QCOMPARE(seek(info->handle, s, 0, 1), start + got); // the position follows the samples read
            }
            signalOffset += sig.samples * width;
        }
        QCOMPARE(closeFile(info->handle), 0);
    }

    // Annotation signals are read many records at a time: every record's annotations are found, and
    // a broken time-keeping TAL far beyond the first records is still refused.
    void annotationsOfManyRecords()
    {
        const FileSpec spec = manySmallRecords(false);
        const QByteArray p = path("annotations-many.edf");
        std::vector<std::vector<double>> given;
        const int h = writeLibraryFile(p, spec, &given);
        QVERIFY2(h >= 0, QByteArray::number(h));
        std::vector<edf_write_annotation_struct> unstored;
        QCOMPARE(closeFile(h, &unstored), 0);
        int events = 0;
        for (int r = 0; r < spec.records; ++r)
            events += 1 + r % 3;

        auto info = std::make_unique<edf_file_info_struct>();
        QCOMPARE(openForReading(p.constData(), info.get(), 2), 0);
        QCOMPARE(info->annotations_in_file, qint64(events + 40 - int(unstored.size())));
        // The events in record order (those placed at close sit in the room of the first records).
        QList<std::pair<QByteArray, qint64>> found;
        edf_annotation_struct a;
        for (int k = 0; annotationAt(info->handle, k, &a) == 0; ++k) {
            if (QByteArray(a.annotation).startsWith("event "))
                found.append({QByteArray(a.annotation), a.onset});
        }
        QCOMPARE(found.size(), events);
        int k = 0;
        for (int r = 0; r < spec.records; ++r) {
            for (int e = 0; e < 1 + r % 3; ++e, ++k) {
                QCOMPARE(found.at(k).first, QByteArray("event ") + QByteArray::number(r) + "/" + QByteArray::number(e));
                QCOMPARE(found.at(k).second, (qint64(r) * 10000 + e * 1234) * 1000);
            }
        }
        QCOMPARE(closeFile(info->handle), 0);

        QByteArray broken = readFile(p);
        const int recordSize = AnnotationBytesPerRecord + (7 + 13 + 1) * 2;
        const int at = 5 * 256 + 1990 * recordSize + (7 + 13 + 1) * 2;
        QCOMPARE(broken.mid(at, 6), QByteArray("+1990\x14"));
        broken[at] = 'x';
        const QByteArray brokenPath = path("annotations-broken.edf");
        {
            QFile f(QString::fromLocal8Bit(brokenPath));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(broken), qint64(broken.size()));
        }
        QCOMPARE(openForReading(brokenPath.constData(), info.get(), 2), ErrGeneric);
        QCOMPARE(info->filetype, ErrFormat);
        QCOMPARE(openFileCount(), 0);
    }

    // A whole record in one call gives the bytes of one call per signal; it is refused once a
    // record has been begun signal by signal, and the record can still be finished.
    void wholeRecordWritesTheSameBytes()
    {
        std::vector<std::vector<double>> given;
        for (bool bdf : {false, true}) {
            const FileSpec spec = bdf ? bdfSpec() : edfSpec();
            const QByteArray bySignal = path(bdf ? "by-signal.bdf" : "by-signal.edf");
            const QByteArray byRecord = path(bdf ? "by-record.bdf" : "by-record.edf");
            int h = writeLibraryFile(bySignal, spec, &given, false);
            QVERIFY(h >= 0);
            QCOMPARE(closeFile(h), 0);
            h = writeLibraryFile(byRecord, spec, &given, true);
            QVERIFY(h >= 0);
            QCOMPARE(closeFile(h), 0);
            QVERIFY(!readFile(bySignal).isEmpty());
            QCOMPARE(sha256(readFile(byRecord)), sha256(readFile(bySignal)));
        }

        const QByteArray p = path("begun.edf");
        const int h = openForWriting(p.constData(), FileEDFPlus, 2);
        for (int s = 0; s < 2; ++s) {
            setPhysicalMaximum(h, s, 32767);
            setPhysicalMinimum(h, s, -32768);
            setDigitalMaximum(h, s, 32767);
            setDigitalMinimum(h, s, -32768);
            setSamplesPerRecord(h, s, 3);
        }
        const double samples[6] = {1, 2, 3, 4, 5, 6};
        QCOMPARE(writePhysicalSamples(h, samples), 0);
        QCOMPARE(writePhysicalRecord(h, samples), ErrGeneric);
        QCOMPARE(recordsWritten(h), qint64(0));
        QCOMPARE(writePhysicalSamples(h, samples + 3), 0);
        QCOMPARE(recordsWritten(h), qint64(1));
        QCOMPARE(writePhysicalRecord(h, samples), 0);
        QCOMPARE(recordsWritten(h), qint64(2));
        QCOMPARE(writePhysicalRecord(h, nullptr), ErrGeneric);
        QCOMPARE(closeFile(h), 0);
        const QByteArray file = readFile(p);
        const int record = 4 * 256;
        const int recordSize = 12 + AnnotationBytesPerRecord;
        QCOMPARE(file.size(), record + 2 * recordSize);
        QCOMPARE(file.mid(record, 12), file.mid(record + recordSize, 12));
        QCOMPARE(file.mid(record, 4), QByteArray("\x01\x00\x02\x00", 4));
    }

    // The writer hands its floats over as they are, to be negated on the way in: the record must be
    // the one the doubles (negated) give, on both conversions (division and exact inverse), at the
    // edges of the scales and for values no scale holds.
    void floatRecordWritesTheBytesOfItsDoubles_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::addColumn<bool>("negate");
        QTest::newRow("edf+ negated") << false << true;
        QTest::newRow("edf+ as given") << false << false;
        QTest::newRow("bdf+ negated") << true << true;
        QTest::newRow("bdf+ as given") << true << false;
    }
    void floatRecordWritesTheBytesOfItsDoubles()
    {
        QFETCH(bool, bdf);
        QFETCH(bool, negate);
        constexpr int PerSignal = 300; // more than one run of the conversion, not a multiple of a vector
        std::vector<float> floats;
        const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                                  32767.0f, -32768.0f, 32767.5f, -32768.5f, 3276.7f, -3276.8f, 1e9f, -1e9f};
        // The specials at both ends of each signal: in the first vectors and in the tail after them.
        const int special = int(std::size(specials));
        for (int s = 0; s < 2; ++s) {
            for (int i = 0; i < PerSignal; ++i) {
                if (i < special)
                    floats.push_back(specials[i]);
                else if (i >= PerSignal - special)
                    floats.push_back(specials[PerSignal - 1 - i]);
                else
                    floats.push_back(float((i * 7919 % 70001) - 35000) * (s == 0 ? 0.1f : 1.0f) + 0.05f * float(i % 3));
            }
        }
        std::vector<double> doubles(floats.size());
        for (std::size_t i = 0; i < floats.size(); ++i)
            doubles[i] = negate ? -double(floats[i]) : double(floats[i]);
        QByteArray digests[2];
        for (int form = 0; form < 2; ++form) {
            const QByteArray p = path(QStringLiteral("float-%1-%2-%3").arg(bdf).arg(negate).arg(form));
            const int h = openForWriting(p.constData(), bdf ? FileBDFPlus : FileEDFPlus, 2);
            QVERIFY(h >= 0);
            setStartDateTime(h, 2024, 3, 5, 10, 20, 30);
            for (int s = 0; s < 2; ++s) {
                // Signal 0: a bit value that is no power of two; signal 1: one step per unit.
                setPhysicalMaximum(h, s, s == 0 ? 3276.7 : (bdf ? 8388607 : 32767));
                setPhysicalMinimum(h, s, s == 0 ? -3276.8 : (bdf ? -8388608 : -32768));
                setDigitalMaximum(h, s, bdf ? 8388607 : 32767);
                setDigitalMinimum(h, s, bdf ? -8388608 : -32768);
                setSamplesPerRecord(h, s, PerSignal);
            }
            const int code = form == 0 ? writePhysicalRecord(h, doubles.data())
                                       : writePhysicalRecordFloat(h, floats.data(), negate);
            QCOMPARE(code, 0);
            QCOMPARE(closeFile(h), 0);
            digests[form] = sha256(readFile(p));
        }
        QCOMPARE(digests[1], digests[0]);
    }

    void libraryFileBytes_data()
    {
        QTest::addColumn<bool>("bdf");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("edf+") << false << QByteArray("9ce2b7e1cd351dab200e470be0b8cc7eb1844b4ddbd560a950e844f9dc0054e5");
        QTest::newRow("bdf+") << true << QByteArray("49f7b7da23a513f7d543fb2fdb83c11100b5bb397dfb15f68453002aa4394413");
    }
    // Whole files of fixed input, byte for byte as the established writer produced them.
    void libraryFileBytes()
    {
        QFETCH(bool, bdf);
        QFETCH(QByteArray, digest);
        const QByteArray p = path(bdf ? "digest.bdf" : "digest.edf");
        std::vector<std::vector<double>> given;
        const int h = writeLibraryFile(p, bdf ? bdfSpec() : edfSpec(), &given);
        QVERIFY2(h >= 0, QByteArray::number(h));
        std::vector<edf_write_annotation_struct> unstored;
        QCOMPARE(closeFile(h, &unstored), 0);
        QVERIFY(!unstored.empty()); // the close placed some and handed the rest back
        QFile f(QString::fromLocal8Bit(p));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(sha256(f.readAll()), digest);
    }

    void writerFileBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<QByteArray>("digest");
        // The marks given in the unfinished sixth second sit at the last sample of the fifth.
        QTest::newRow("edf+ blocks of 7") << "writer.edf" << 7 << QByteArray("a531649986df03f077444e68750aa36c7f464ec86349e97c0ec0892d42da6d9e");
        QTest::newRow("edf+ blocks of 600") << "writer600.edf" << 600 << QByteArray("83b575f0de72d7ba1e555657c10929fc7a7a980a73259349ff5e3aff6b7a128b");
        QTest::newRow("bdf+ blocks of 33") << "writer.raw.bdf" << 33 << QByteArray("fb4d67882e7227d3dc99300e72f7dd9dc938e54293249fc952483e38e509c954");
    }
    // The recording writer on float blocks of the usual shapes; the start date and time (taken from
    // the local clock) are left out of the digest.
    void writerFileBytes()
    {
        QFETCH(QString, name);
        QFETCH(int, blockSize);
        QFETCH(QByteArray, digest);
        constexpr int Channels = 3;
        constexpr int Rate = 250;
        const QString file = dir.filePath(name);
        {
            EDFWriter writer(file, {"Fp1", "Fp2", "Oz"}, Rate, {{"HP", 0.5f}, {"LP", 45.0f}}, {});
            QVERIFY(writer.isFileOpen());
            Lcg g {3};
            const Range range = name.endsWith(".bdf") ? kBdfDefault : kEdfDefault;
            int written = 0;
            while (written < Rate * 5 + 17) {
                QList<QList<float>> block(Channels);
                for (int c = 0; c < Channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        block[c] << float(edgeValue(g, range, written + i));
                QVERIFY(writer.writeData(block));
                written += blockSize;
                if (written % 3 == 0)
                    writer.addAnnotation(QStringLiteral("mark %1").arg(written), -1, written % 2 ? 0 : 150);
            }
            QVERIFY(writer.close());
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        QVERIFY(bytes.size() > 168 + 16);
        bytes.replace(88 + 10, 11, "xx-xxx-xxxx");
        bytes.replace(168, 16, "xx.xx.xxxx.xx.xx");
        QCOMPARE(sha256(bytes), digest);
    }
};

QTEST_GUILESS_MAIN(TstEdfBytes)
#include "tst_edfbytes.moc"
