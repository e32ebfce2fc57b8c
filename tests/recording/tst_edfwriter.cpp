#include "edffilelibrary.h"
#include "edffixture.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "filesizelimit.h"
#include "generatorvirtualdevice.h"
#include "monotonicclock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/resource.h>

namespace {

QList<QList<float>> block(int channels, int n, float start = 0.0f)
{
    QList<QList<float>> b(channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b[c] << start + float(i) + float(c) * 1000.0f;
    return b;
}

// Raw digital value of sample `index` of ordinary signal `signal` in a one-rate file.
int digitalAt(const QByteArray& file, int channels, int rate, bool bdf, int signal, int index)
{
    const int width = bdf ? 3 : 2;
    const int header = (channels + 2) * 256;
    const int record = EdfFileLibrary::AnnotationBytesPerRecord + channels * rate * width;
    const int offset = header + (index / rate) * record + signal * rate * width + (index % rate) * width;
    const auto* b = reinterpret_cast<const unsigned char*>(file.constData() + offset);
    int v = b[0] | (b[1] << 8);
    if (bdf) {
        v |= b[2] << 16;
        if (v & 0x800000)
            v -= 0x1000000;
    } else {
        v = qint16(v);
    }
    return v;
}

} // namespace

class TstEdfWriter : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    qint64 now = 0;
    QString path(const QString& name) const { return dir.filePath(name); }
    void useFakeClock(EDFWriter& w) { w.setClock([this] { return now; }); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        now = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0)).toMSecsSinceEpoch();
    }

    void recordLayout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("recordSize");
        QTest::newRow("edf+ 8ch 125Hz") << "layout.edf" << 2300;
        QTest::newRow("bdf+ 8ch 125Hz") << "layout.raw.bdf" << 3300;
    }
    void recordLayout()
    {
        QFETCH(QString, name);
        QFETCH(int, recordSize);
        EDFWriter w(path(name), channelLabels(8), 125, {}, {});
        QVERIFY(w.isFileOpen());
        QVERIFY(w.writeData(block(8, 250)));
        QVERIFY(w.close());
        const QByteArray file = readBytes(path(name));
        QCOMPARE(file.size(), 2560 + 2 * recordSize);
        QCOMPARE(file.mid(184, 8), QByteArray("2560    "));
        QCOMPARE(file.mid(236, 8), QByteArray("2       "));
        QCOMPARE(file.mid(252, 4), QByteArray("9   "));
        const bool bdf = name.endsWith(".bdf");
        QCOMPARE(file.at(0), bdf ? char(0xFF) : '0');
        QCOMPARE(file.mid(192, 5), bdf ? QByteArray("BDF+C") : QByteArray("EDF+C"));
        // The annotation signal: label, its 150 or 100 samples (300 bytes) and its 24-bit range in BDF+.
        QCOMPARE(file.mid(256 + 8 * 16, 16), bdf ? QByteArray("BDF Annotations ") : QByteArray("EDF Annotations "));
        QCOMPARE(file.mid(256 + 9 * 216 + 8 * 8, 8), bdf ? QByteArray("100     ") : QByteArray("150     "));
        // Second record's annotation signal: "+1" 0x14 0x14 0x00 then zeros.
        const int annotationAt = 2560 + recordSize + recordSize - 300;
        QCOMPARE(file.mid(annotationAt, 6), QByteArray("+1\x14\x14\0\0", 6));
        // 16-bit filtered file, 24-bit raw file with a wide physical range.
        QCOMPARE(file.mid(256 + 9 * 120, 8), bdf ? QByteArray("-8388608") : QByteArray("-32768  "));
        QCOMPARE(file.mid(256 + 9 * 104, 8), bdf ? QByteArray("-400000 ") : QByteArray("-32768  "));
        QCOMPARE(file.mid(256 + 9 * 136, 80).trimmed(), QByteArray("0"));
    }

    void recordsAcrossUnevenBlocks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("filtered edf+") << "uneven.edf";
        QTest::newRow("raw bdf+") << "uneven.raw.bdf";
    }
    void recordsAcrossUnevenBlocks()
    {
        QFETCH(QString, name);
        EDFWriter w(path(name), channelLabels(8), 250, {}, {});
        QSignalSpy spy(&w, &EDFWriter::recordDurationChanged);
        const int expected[5] = {0, 0, 1, 1, 2};
        for (int b = 0; b < 5; ++b) {
            QVERIFY(w.writeData(block(8, 100, float(b * 100))));
            QCOMPARE(spy.size(), expected[b]);
        }
        QCOMPARE(spy.at(1).at(0).toInt(), 2);
        QVERIFY(w.writeData(block(8, 600, 500.0f))); // two more records, 100 samples kept
        QCOMPARE(w.getDurationSeconds(), 4.0f);
        QVERIFY(w.close());

        // Every sample comes back in order: nothing lost or repeated at block edges.
        EDFReader r(path(name));
        QVERIFY(r.open());
        QCOMPARE(r.lengthSamples(), 1000u);
        // Within one digital step: 1 uV in EDF+, 800000/(2^24 - 1) uV in the raw BDF+.
        const float step = name.endsWith(".bdf") ? 0.05f : 1.0f;
        const QList<float> ch3 = r.getChannelDataFloat(3, 0, 1000);
        for (int i = 0; i < 1000; ++i)
            QVERIFY2(qAbs(ch3[i] - float(3000 + i)) <= step, qPrintable(QString::number(i)));
    }

    void signConventionAndLabels()
    {
        QStringList labels {"ABCDEFGHIJKLMNOPQRST", "EDF Annotations", QString::fromUtf8("Kanal-\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4")};
        EDFWriter w(path("sign.edf"), labels, 2, {{"HP", 1.0f}, {"LP", 30.0f}, {"BS", 50.0f}}, {});
        QList<QList<float>> b {{1.5f, 12.5f}, {-2.0f, 40000.0f}, {100.7f, -100.7f}};
        QVERIFY(w.writeData(b));
        QVERIFY(w.close());
        const QByteArray file = readBytes(path("sign.edf"));
        QCOMPARE(digitalAt(file, 3, 2, false, 0, 0), -1);
        QCOMPARE(digitalAt(file, 3, 2, false, 0, 1), -12);
        QCOMPARE(digitalAt(file, 3, 2, false, 1, 0), 2);
        QCOMPARE(digitalAt(file, 3, 2, false, 1, 1), -32768); // -40000 clamped
        QCOMPARE(digitalAt(file, 3, 2, false, 2, 0), -100);
        QCOMPARE(digitalAt(file, 3, 2, false, 2, 1), 100);
        QCOMPARE(file.mid(256, 16), QByteArray("ABCDEFGHIJKLMNO "));
        QCOMPARE(file.mid(272, 16), QByteArray("EDF_Annotations ")); // must not read as the annotation signal
        // 15 bytes would split an ä: the label stops before it (then Latin-1 mapping of each byte).
        QCOMPARE(file.mid(288, 16).trimmed().size(), 14);
        QCOMPARE(file.mid(256 + 4 * 136, 80).trimmed(), QByteArray("BS:50.0Hz HP:1.0Hz LP:30.0Hz"));

        EDFReader r(path("sign.edf"));
        QVERIFY(r.open());
        QCOMPARE(r.channelAmount(), 3);
        QCOMPARE(r.getChannelDataFloat(0, 0, 2), (QList<float> {1.0f, 12.0f}));
        QCOMPARE(r.getChannelName(0), QStringLiteral("ABCDEFGHIJKLMNO "));
        QCOMPARE(r.getFilters(), (QMap<QString, float> {{"BS", 50.0f}, {"HP", 1.0f}, {"LP", 30.0f}}));
    }

    void rawBdfKeepsFullScale()
    {
        EDFWriter w(path("full.raw.BDF"), channelLabels(1), 4, {}, {});
        QVERIFY(w.writeData(QList<QList<float>> {{300000.0f, -399999.0f, 0.05f, -123456.7f}}));
        QVERIFY(w.close());
        const QByteArray file = readBytes(path("full.raw.BDF"));
        QCOMPARE(file.at(0), char(0xFF));
        EDFReader r(path("full.raw.BDF"));
        QVERIFY(r.open());
        const QList<double> v = r.getChannelData(0, 0, 4);
        const double step = 800000.0 / 16777215.0;
        const double expected[4] = {300000.0, -399999.0, 0.05, -123456.7};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(qAbs(v[i] - expected[i]) <= step + 1e-3, qPrintable(QString::number(v[i])));
    }

    void startTimeIsFirstSample()
    {
        EDFWriter w(path("start.edf"), channelLabels(2), 100, {}, {});
        useFakeClock(w);
        now += 5000; // the first block arrives 5 s after opening and lasted 0.5 s
        QVERIFY(w.writeData(block(2, 50)));
        now += 3000;
        QVERIFY(w.writeData(block(2, 200)));
        QVERIFY(w.close());
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(now - 3000 - 500);
        EDFReader r(path("start.edf"));
        QVERIFY(r.open());
        QCOMPARE(r.startDate().toString("dd.MM.yy hh:mm:ss"), first.toString("dd.MM.yy hh:mm:ss"));
    }

    // An onset is the annotation's place in the written signal: a stall, a burst of samples, a
    // source clock that runs slow or a pause (no samples written) move it only as far as samples
    // were written.
    void onsetsFollowTheWrittenSignal()
    {
        EDFWriter w(path("onsets.edf"), channelLabels(1), 10, {}, {});
        useFakeClock(w);
        QCOMPARE(w.addAnnotation("before any sample", -1, 0), 0);
        QVERIFY(w.writeData(block(1, 10)));
        QCOMPARE(w.addAnnotation("after one second", -1, 0), 1000);
        now += 5000; // the source stalls: no samples, and no time in the file
        QCOMPARE(w.addAnnotation("during the stall", -1, 0), 1000);
        QVERIFY(w.writeData(block(1, 23))); // the burst after the stall
        QCOMPARE(w.addAnnotation("after the burst", -1, 0), 3300);
        w.pauseRecord();
        now += 2000;
        QCOMPARE(w.addAnnotation("during pause", -1, 0), 3300);
        w.pauseRecord(); // a second pause call changes nothing
        now += 3000;
        w.continueRecord();
        now += 3000; // a source whose clock runs slow: 3 s of wall time, 0.7 s of samples
        QVERIFY(w.writeData(block(1, 7)));
        QCOMPARE(w.addAnnotation("after continue", -1, 0), 4000);
        w.continueRecord(); // continuing a running recording changes nothing
        QCOMPARE(w.addAnnotationR("auto").second, qint64(4000));
        QCOMPARE(w.addAnnotation("explicit", 2500, 1500), 2500);
        QVERIFY(w.writeData(block(1, 20)));
        QVERIFY(w.close());

        EDFReader r(path("onsets.edf"));
        QVERIFY(r.open());
        QCOMPARE(r.getSeconds(), 6.0);
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QStringList got;
        for (const auto& a : list)
            got << QString::number(a.onset / 10000) + u' ' + QString::fromUtf8(a.annotation);
        // Each record takes what was queued when it went out, in onset order.
        QCOMPARE(got, (QStringList{"0 before any sample", "1000 after one second", "1000 during the stall",
                                   "3300 after the burst", "3300 during pause", "2500 explicit",
                                   "4000 after continue", "4000 auto"}));
        QCOMPARE(QByteArray(list.at(5).duration), QByteArray("1.5000"));
    }

    // Rates that do not divide a millisecond: the onset keeps the sample's place to 0.1 ms.
    void onsetAtSubMillisecondPlaces()
    {
        EDFWriter w(path("fine.edf"), channelLabels(1), 300, {}, {});
        QVERIFY(w.writeData(block(1, 301)));
        QCOMPARE(w.addAnnotation("at sample 301", -1, -1), 1003);
        QVERIFY(w.writeData(block(1, 299)));
        QVERIFY(w.close());
        EDFReader r(path("fine.edf"));
        QVERIFY(r.open());
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).onset, qint64(10033) * 1000); // 301 / 300 s, to 0.1 ms
    }

    void burstOfAnnotationsNoneDropped()
    {
        EDFWriter w(path("burst.edf"), channelLabels(1), 10, {}, {});
        QVERIFY(w.writeData(block(1, 25))); // 2 records, 5 samples pending
        for (int i = 4; i >= 0; --i)
            QVERIFY(w.addAnnotation(QStringLiteral("event %1").arg(i), 1000 + i, 0) >= 0);
        // A 50-byte text is cut to 40 bytes, at a character boundary, control bytes become ".".
        const QString longText = QStringLiteral("tab\there ") + QString(20, QChar(0x00E9));
        QVERIFY(w.addAnnotation(longText, 1500, 0) >= 0);
        QVERIFY(w.close()); // the incomplete third second is not written
        QVERIFY(w.unstoredAnnotations().isEmpty());
        EDFReader r(path("burst.edf"));
        QVERIFY(r.open());
        // No second is invented for the annotations: they go into the records written, in onset order.
        QCOMPARE(r.getSeconds(), 2.0);
        QCOMPARE(QFileInfo(path("burst.edf")).size(),
                 3 * 256 + 2 * (20 + EdfFileLibrary::AnnotationBytesPerRecord));
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QStringList texts;
        for (const auto& a : list)
            texts << QString::fromUtf8(a.annotation);
        const QString cut = QStringLiteral("tab.here ") + QString(15, QChar(0x00E9));
        QCOMPARE(texts, (QStringList{"event 0", "event 1", "event 2", "event 3", "event 4", cut}));
        for (qsizetype i = 0; i < 5; ++i)
            QCOMPARE(list.at(i).onset, qint64(1000 + i) * 10000);
    }

    // More annotations at close than the written records have room for: the file keeps its
    // length and signal, the rest is handed back for the event log, in onset order.
    void annotationsBeyondTheRoomAreHandedBack()
    {
        EDFWriter w(path("crowded.edf"), channelLabels(2), 10, {}, {});
        QVERIFY(w.writeData(block(2, 20)));
        const QString text(37, u'n');
        for (int i = 29; i >= 0; --i)
            QVERIFY(w.addAnnotation(QString::number(100 + i) + text, 5000 + i, 250) >= 0);
        QVERIFY(w.close());
        const QList<EDFWriter::UnstoredAnnotation> left = w.unstoredAnnotations();
        QVERIFY(!left.isEmpty());
        EDFReader r(path("crowded.edf"));
        QVERIFY(r.open());
        QCOMPARE(r.getSeconds(), 2.0);
        QCOMPARE(r.getChannelDataFloat(1, 0, 20), block(2, 20).at(1));
        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QCOMPARE(list.size() + left.size(), 30);
        QVERIFY(list.size() >= 8); // at least four annotations of the longest text per record
        // Given past the two seconds written: at the last sample in the file, their true onsets
        // handed back.
        for (qsizetype i = 0; i < list.size(); ++i)
            QCOMPARE(list.at(i).onset, qint64(1900) * 10000);
        const QList<EDFWriter::UnstoredAnnotation> moved = w.annotationsMovedToEnd();
        QCOMPARE(moved.size(), list.size());
        for (qsizetype i = 0; i < moved.size(); ++i)
            QCOMPARE(moved.at(i).onsetMs, qint64(5000 + i));
        for (qsizetype i = 0; i < left.size(); ++i) {
            const int n = int(list.size() + i);
            QCOMPARE(left.at(i).onsetMs, qint64(5000 + n));
            QCOMPARE(left.at(i).durationMs, qint64(250));
            QCOMPARE(left.at(i).text, QString::number(100 + n) + text);
        }
    }

    // Every whole second a source delivers before the stop is in the file, however the
    // blocks fall, and the annotations queued at the stop add none.
    void wholeSecondsDeliveredAreKept_data()
    {
        QTest::addColumn<int>("deliveredMs");
        QTest::addColumn<int>("records");
        QTest::newRow("4 s exactly") << 4000 << 4;
        QTest::newRow("4 s and a sample") << 4004 << 4;
        QTest::newRow("a sample short of 4 s") << 3996 << 3;
    }
    void wholeSecondsDeliveredAreKept()
    {
        QFETCH(int, deliveredMs);
        QFETCH(int, records);
        const qint64 start = 500000;
        qint64 clockMs = start;
        MonotonicClock::setSource([&clockMs] { return clockMs; });
        GeneratorVirtualDevice generator;
        generator.setSettings(250.0f, 10.0f, 1.0f, 100.0f, {"O1", "O2"}, KvGenerator::Sine, 0.0f);
        const QString name = QStringLiteral("generated%1.edf").arg(deliveredMs);
        EDFWriter w(path(name), channelLabels(2), 250, {}, {});
        QList<QList<float>> delivered(2);
        bool written = true;
        connect(&generator, &AbstractDevice::dataReady, &w, [&](const QList<QList<float>>& b) {
            written = w.writeData(b) && written;
            delivered[0] += b[0];
            delivered[1] += b[1];
            w.addAnnotation(QStringLiteral("block"), -1, 0);
        });
        generator.start(0);
        generator.onDataTimer(); // takes the time
        const int steps[] = {37, 53, 41, 49, 50};
        for (int k = 0; clockMs - start < deliveredMs; ++k) {
            clockMs = std::min<qint64>(clockMs + steps[k % 5], start + deliveredMs);
            generator.onDataTimer();
        }
        generator.stop();
        MonotonicClock::resetSource();
        QVERIFY(written);
        QCOMPARE(delivered[0].size(), qsizetype(deliveredMs / 4));
        for (int i = 0; i < 40; ++i)
            QVERIFY(w.addAnnotation(QStringLiteral("at the stop %1").arg(i), -1, 0) >= 0);
        QVERIFY(w.close());
        QCOMPARE(w.getDurationSeconds(), float(records));

        EDFReader r(path(name));
        QVERIFY(r.open());
        QCOMPARE(r.getSeconds(), double(records));
        const QList<float> stored = r.getChannelDataFloat(1, 0, 1000000);
        QCOMPARE(stored.size(), qsizetype(records * 250));
        for (qsizetype i = 0; i < stored.size(); ++i)
            QVERIFY2(qAbs(stored[i] - delivered[1][i]) <= 1.0f, qPrintable(QString::number(i)));
    }

    void crashKeepsWholeRecords()
    {
        const QString p = path("crash.edf");
        auto* w = new EDFWriter(p, channelLabels(2), 50, {}, {});
        QVERIFY(w->writeData(block(2, 120)));
        QVERIFY(w->addAnnotation("marker", 500, 0) >= 0);
        QVERIFY(w->writeData(block(2, 40))); // third record complete, carries the marker
        // Never closed: the file on disk is all a crash would leave.
        const QString copy = path("crash-copy.edf");
        QVERIFY(QFile::copy(p, copy));
        EDFReader r(copy);
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.getSeconds(), 3.0);
        QCOMPARE(r.getAnnotations().value(500), QStringLiteral("marker"));
        r.close();
        // A crash in the middle of a record leaves a tail that the reader ignores.
        QFile tail(copy);
        QVERIFY(tail.open(QIODevice::Append));
        tail.write(QByteArray(77, '\x01'));
        tail.close();
        EDFReader r2(copy);
        QVERIFY(r2.open());
        QCOMPARE(r2.lengthSamples(), 150u);
        QVERIFY(w->close());
        delete w;
    }

    void existingFileNeverTruncated()
    {
        const QString p = path("exists.edf");
        QVERIFY(writeBytes(p, "precious"));
        EDFWriter w(p, channelLabels(2), 10, {}, {});
        QVERIFY(!w.isFileOpen());
        QVERIFY(!w.writeData(block(2, 30)));
        QCOMPARE(w.getDurationSeconds(), 0.0f);
        QVERIFY(!w.close());
        QCOMPARE(readBytes(p), QByteArray("precious"));
    }

    // The records a device's rate (a float, as devices report it) is written in: the longest of at
    // most one second that holds a whole number of samples in whole microseconds, so that samples
    // over duration is the rate the float stands for; or none, and the rate is refused.
    void recordLayoutOfRates_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("samples");    // 0: refused
        QTest::addColumn<qint64>("duration"); // 100-ns units
        QTest::addColumn<double>("fraction"); // the rate the file states, as a double
        QTest::newRow("250 Hz") << 250.0 << 250 << qint64(10000000) << 250.0;
        QTest::newRow("7 Hz") << 7.0 << 7 << qint64(10000000) << 7.0;
        QTest::newRow("1 Hz") << 1.0 << 1 << qint64(10000000) << 1.0;
        QTest::newRow("100 kHz") << 100000.0 << 100000 << qint64(10000000) << 100000.0;
        QTest::newRow("12.5 Hz") << 12.5 << 12 << qint64(9600000) << 12.5;
        QTest::newRow("1000/7 Hz as a float") << double(1000.0f / 7.0f) << 142 << qint64(9940000) << 1000.0 / 7.0;
        QTest::newRow("1000/3 Hz as a float") << double(1000.0f / 3.0f) << 333 << qint64(9990000) << 1000.0 / 3.0;
        QTest::newRow("1.25 Hz") << 1.25 << 1 << qint64(8000000) << 1.25;
        QTest::newRow("128.125 Hz") << 128.125 << 123 << qint64(9600000) << 128.125;
        QTest::newRow("2000/3 Hz as a float") << double(2000.0f / 3.0f) << 666 << qint64(9990000) << 2000.0 / 3.0;
        QTest::newRow("1.1 Hz: 1 sample in 0.90909.. s") << double(1.1f) << 0 << qint64(0) << 0.0;
        QTest::newRow("1.5 Hz: 1 sample in 0.6666.. s") << 1.5 << 0 << qint64(0) << 0.0;
        QTest::newRow("250.01 Hz: 250 samples in 0.99996000159.. s") << double(250.01f) << 0 << qint64(0) << 0.0;
        QTest::newRow("333.33 Hz as a float") << double(333.33f) << 0 << qint64(0) << 0.0;
        QTest::newRow("12.3457 Hz: no short period") << 12.3457 << 0 << qint64(0) << 0.0;
        QTest::newRow("0.5 Hz: no sample in a second") << 0.5 << 0 << qint64(0) << 0.0;
        QTest::newRow("0 Hz") << 0.0 << 0 << qint64(0) << 0.0;
        QTest::newRow("negative") << -250.0 << 0 << qint64(0) << 0.0;
        QTest::newRow("not a number") << std::nan("") << 0 << qint64(0) << 0.0;
    }
    void recordLayoutOfRates()
    {
        QFETCH(double, rate);
        QFETCH(int, samples);
        QFETCH(qint64, duration);
        QFETCH(double, fraction);
        const EDFWriter::RecordLayout layout = EDFWriter::recordLayoutFor(rate);
        QCOMPARE(layout.samples, samples);
        QCOMPARE(layout.durationUnits, duration);
        QCOMPARE(layout.isValid(), samples > 0);
        QCOMPARE(EDFWriter::rateRefusal(rate).isEmpty(), samples > 0);
        if (samples == 0)
            return;
        // At most a second, in whole microseconds, and the stated rate is the device's: exactly the
        // fraction (to double rounding), and the same float.
        QVERIFY(duration <= 10000000 && duration % 10 == 0);
        const double stated = double(samples) * 1e7 / double(duration);
        QVERIFY2(std::fabs(stated - fraction) <= 1e-15 * fraction, qPrintable(QString::number(stated, 'g', 17)));
        QCOMPARE(float(stated), float(rate));
        // The longest: no record of more samples within a second lasts whole microseconds.
        for (int n = samples + 1; n <= int(std::floor(fraction)); ++n) {
            const double microseconds = double(n) * 1e6 / fraction;
            QVERIFY2(std::fabs(microseconds - std::round(microseconds)) > 1e-6, qPrintable(QString::number(n)));
        }
    }

    // The refusal names the rate as the device gave it and says why.
    void refusedRatesSayWhy_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        const QString noRecord = "no record of at most one second holds a whole number of its samples in a "
                                 "duration of whole microseconds, which a file must state exactly to keep the rate";
        QTest::newRow("1.1 Hz") << double(1.1f) << "a sampling rate of 1.1 Hz cannot be recorded: " + noRecord;
        QTest::newRow("1.5 Hz") << 1.5 << "a sampling rate of 1.5 Hz cannot be recorded: " + noRecord;
        QTest::newRow("250.01 Hz") << double(250.01f) << "a sampling rate of 250.01 Hz cannot be recorded: " + noRecord;
        QTest::newRow("0.5 Hz") << 0.5
                                << "a sampling rate of 0.5 Hz cannot be recorded: a record of at most one second "
                                   "holds no sample of it";
        QTest::newRow("0 Hz") << 0.0 << "a sampling rate of 0 Hz cannot be recorded";
    }
    void refusedRatesSayWhy()
    {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(EDFWriter::rateRefusal(rate), text);
        EDFWriter w(path("refused.edf"), channelLabels(1), rate, {}, {});
        QVERIFY(!w.isFileOpen());
        QCOMPARE(w.openError(), text);
        QVERIFY(!QFile::exists(path("refused.edf")));
    }

    void sampleRateBelowOneRefused()
    {
        EDFWriter w(path("rate0.edf"), channelLabels(2), 0, {}, {});
        QVERIFY(!w.isFileOpen());
        QVERIFY(!w.writeData(block(2, 30)));
        QVERIFY(!QFile::exists(path("rate0.edf")));
    }

    void fullDeviceReportsFailure()
    {
        EDFWriter w(QStringLiteral("/dev/full"), channelLabels(2), 10, {}, {});
        QVERIFY(w.isFileOpen());
        QVERIFY(!w.writeData(block(2, 30)));
        QCOMPARE(w.getDurationSeconds(), 0.0f);
        QVERIFY(w.hasFailed());
        // The system's reason, for the owner to pass on.
        QCOMPARE(w.failureReason(), qt_error_string(ENOSPC));
        QVERIFY(!w.writeData(block(2, 30)));
        QVERIFY(!w.close());
    }

    void failedWriteCutsBackToWholeRecords()
    {
        // The file size limit makes the disk "full" part-way through the fourth record.
        const QString p = path("limited.edf");
        const int header = 4 * 256;
        const int record = EdfFileLibrary::AnnotationBytesPerRecord + 2 * 100 * 2;
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        limited.rlim_cur = rlim_t(header + 3 * record + 100);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool ok = true;
        {
            EDFWriter w(p, channelLabels(2), 100, {}, {});
            QVERIFY(w.isFileOpen());
            for (int i = 0; i < 6; ++i)
                ok = w.writeData(block(2, 100)) && ok;
            QCOMPARE(w.getDurationSeconds(), 3.0f);
            QVERIFY(!w.close());
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!ok);
        QCOMPARE(QFileInfo(p).size(), qint64(header + 3 * record));
        EDFReader r(p);
        QVERIFY(r.open());
        QCOMPARE(r.getSeconds(), 3.0);
    }

    void annotationsOfAFailedRecordAreHandedBack()
    {
        // Two annotations wait for the third record, which the full disk refuses.
        const QString p = path("annotated-full.edf");
        const int header = 4 * 256;
        const int record = EdfFileLibrary::AnnotationBytesPerRecord + 2 * 100 * 2;
        EDFWriter w(p, channelLabels(2), 100, {}, {});
        QVERIFY(w.isFileOpen());
        QVERIFY(w.writeData(block(2, 200)));
        QCOMPARE(w.addAnnotation("kept", -1, -1), 2000);
        QCOMPARE(w.addAnnotation("kept too", 2500, 100), 2500);
        {
            FileSizeLimit limit(header + 2 * record + 100);
            QVERIFY(limit.active);
            QVERIFY(!w.writeData(block(2, 100)));
            QVERIFY(!w.close());
        }
        const QList<EDFWriter::UnstoredAnnotation> left = w.unstoredAnnotations();
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.at(0).text, QStringLiteral("kept"));
        QCOMPARE(left.at(0).onsetMs, 2000);
        QCOMPARE(left.at(1).text, QStringLiteral("kept too"));
        QCOMPARE(left.at(1).durationMs, 100);
        QCOMPARE(QFileInfo(p).size(), qint64(header + 2 * record));
    }

    void closeLosesOnlyTheIncompleteSecond()
    {
        EDFWriter w(path("half.edf"), channelLabels(1), 10, {}, {});
        QVERIFY(w.writeData(block(1, 25)));
        QVERIFY(w.close());
        EDFReader r(path("half.edf"));
        QVERIFY(r.open());
        QCOMPARE(r.getSeconds(), 2.0);
        QVERIFY(!w.close());
        QCOMPARE(w.addAnnotation("late", 0, 0), -1);
    }

    void emptyPhysicalRangeLeavesEmptyFile()
    {
        EDFWriter w(path("range0.edf"), channelLabels(1), 10, {}, {0.0});
        QVERIFY(w.isFileOpen());
        QVERIFY(!w.writeData(block(1, 10)));
        QVERIFY(!w.close());
        QCOMPARE(QFileInfo(path("range0.edf")).size(), qint64(0));
    }

    void wrongBlocksDropped()
    {
        EDFWriter w(path("wrong.edf"), channelLabels(2), 10, {}, {});
        QVERIFY(!w.writeData(block(3, 10)));
        QList<QList<float>> uneven = block(2, 10);
        uneven[1].removeLast();
        QVERIFY(!w.writeData(uneven));
        QCOMPARE(w.getDurationSeconds(), 0.0f);
        QVERIFY(w.writeData(block(2, 10)));
        QCOMPARE(w.getDurationSeconds(), 1.0f);
        QVERIFY(w.close());
    }
};

QTEST_GUILESS_MAIN(TstEdfWriter)
#include "tst_edfwriter.moc"
