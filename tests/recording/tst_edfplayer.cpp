#include "edffixture.h"
#include "edfvirtualdevice.h"
#include "edfwriter.h"
#include "monotonicclock.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A counting channel (sample i holds i) shows every sample delivered exactly
// once and in order; the second channel holds the negated count.
bool writeCountingFile(const QString& path, const QList<QString>& labels, int rate, int seconds)
{
    EDFWriter writer(path, labels, rate, {}, {});
    if (!writer.isFileOpen())
        return false;
    QList<QList<float>> block(labels.size());
    for (int i = 0; i < rate * seconds; ++i) {
        for (int c = 0; c < labels.size(); ++c)
            block[c].append(c == 0 ? float(i) : float(-i));
    }
    return writer.writeData(block) && writer.close();
}

// Collects what the player delivers.
struct Sink {
    QList<QList<float>> blocks; // channel 0 of each block
    int blockCount = 0;
    void attach(EDFVirtualDevice& d)
    {
        QObject::connect(&d, &AbstractDevice::dataReady, &d, [this](QList<QList<float>> b) {
            ++blockCount;
            blocks.append(b.value(0));
        });
    }
    QList<float> all() const
    {
        QList<float> out;
        for (const auto& b : blocks)
            out += b;
        return out;
    }
};

QList<float> counting(int from, int to)
{
    QList<float> out;
    for (int i = from; i < to; ++i)
        out.append(float(i));
    return out;
}

} // namespace

class TestEdfPlayer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_file250; // 4 s, 250 Hz, 2 channels
    QString m_file100; // 2 s, 100 Hz, 1 channel
    qint64 m_now = 1000000;

    void advance(qint64 ms) { m_now += ms; }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_file250 = m_dir.filePath("a.edf");
        m_file100 = m_dir.filePath("b.edf");
        QVERIFY(writeCountingFile(m_file250, {"Fp1", " O2 "}, 250, 4));
        QVERIFY(writeCountingFile(m_file100, {"C3"}, 100, 2));
        MonotonicClock::setSource([this] { return m_now; });
    }
    void cleanupTestCase() { MonotonicClock::resetSource(); }

    void loadsTheFile()
    {
        EDFVirtualDevice d;
        QCOMPARE(d.name(), EDFVirtualDevice::deviceName);
        QCOMPARE(d.deviceType(), QStringLiteral("EDFVirtualDevice"));
        QCOMPARE(d.connectionState(), AbstractDevice::CONNECTED);
        QVERIFY(d.setPath(m_file250));
        QCOMPARE(d.channelCount(), 2);
        QCOMPARE(d.channelNames(), (QList<QString>{"Fp1", "O2"}));
        QCOMPARE(d.samplingRate(), 250.0f);
        QCOMPARE(d.fileLength(), 1000);

        QVERIFY(!d.setPath(m_dir.filePath("missing.edf")));
        QCOMPARE(d.channelCount(), 0);
        QVERIFY(d.channelNames().isEmpty());
        d.open();
        QVERIFY(!d.isPlaying());

        // Records of no duration give no rate to play at.
        EdfFixture f;
        f.plus = false;
        f.duration = "0";
        const QString noRate = m_dir.filePath("norate.edf");
        QVERIFY(writeBytes(noRate, f.build()));
        QVERIFY(!d.setPath(noRate));
        QCOMPARE(d.channelCount(), 0);
        QCOMPARE(d.samplingRate(), 0.0f);
    }

    // A crafted header can ask for any rate; no device delivers more than 100 kHz.
    void ratesBeyondWhatADeviceDeliversRefused_data()
    {
        QTest::addColumn<QByteArray>("duration");
        QTest::addColumn<int>("samples");
        QTest::addColumn<bool>("played");
        QTest::newRow("100 kHz") << QByteArray("0.0001") << 10 << true;
        QTest::newRow("110 kHz") << QByteArray("0.0001") << 11 << false;
        QTest::newRow("1e12 Hz") << QByteArray("0.0000001") << 100000 << false;
    }
    void ratesBeyondWhatADeviceDeliversRefused()
    {
        QFETCH(QByteArray, duration);
        QFETCH(int, samples);
        QFETCH(bool, played);
        EdfFixture f;
        f.plus = false;
        f.duration = duration;
        f.samplesPerRecord = {samples};
        const QString path = m_dir.filePath(QStringLiteral("rate-%1.edf").arg(QTest::currentDataTag()));
        QVERIFY(writeBytes(path, f.build()));
        EDFVirtualDevice d;
        QVERIFY(d.setPath(m_file100));
        QCOMPARE(d.setPath(path), played);
        QCOMPARE(d.channelCount(), played ? 1 : 0);
        QCOMPARE(d.samplingRate(), played ? 100000.0f : 0.0f);
        d.open();
        QCOMPARE(d.isPlaying(), played);
    }

    // A file killed before its first record opens, but holds nothing to play.
    void fileWithoutRecordsRefused()
    {
        const QString path = m_dir.filePath("norecords.edf");
        {
            EDFWriter writer(path, {"Fp1"}, 100, {}, {});
            QVERIFY(writer.isFileOpen());
            QVERIFY(writer.close());
        }
        EDFVirtualDevice d;
        QVERIFY(!d.setPath(path));
        QCOMPARE(d.channelCount(), 0);
    }

    // Every search hands the player its path again: an unchanged file is not read again.
    void unchangedFileIsNotReloaded()
    {
        const QString path = m_dir.filePath("reload.edf");
        QVERIFY(writeCountingFile(path, {"Fp1"}, 100, 2));
        EDFVirtualDevice d;
        Sink sink;
        sink.attach(d);
        QVERIFY(d.setPath(path));
        d.open();
        d.onDataTimer();
        advance(100);
        d.onDataTimer();
        QCOMPARE(d.playPosition(), 10);

        // Sample 35 changed on disk, with the size and modification time left as they were.
        const QDateTime modified = QFileInfo(path).lastModified();
        auto changeSample35 = [&](const QDateTime& stamp) {
            QByteArray bytes = readBytes(path);
            const qint16 stored = -999; // files hold the signal negated
            bytes[3 * 256 + 70] = char(stored & 0xFF);
            bytes[3 * 256 + 71] = char((stored >> 8) & 0xFF);
            QFile file(path);
            return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size() && file.flush()
                   && file.setFileTime(stamp, QFileDevice::FileModificationTime);
        };
        QVERIFY(changeSample35(modified));
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        QVERIFY(d.setPath(path));
        QVERIFY(d.isPlaying());
        QCOMPARE(d.playPosition(), 10);
        advance(300);
        d.onDataTimer();
        QCOMPARE(sink.blocks.last(), counting(10, 40)); // what was loaded plays on

        // A new modification time: the file is read again and plays on from where it was.
        QVERIFY(changeSample35(modified.addSecs(5)));
        QVERIFY(d.setPath(path));
        QCOMPARE(d.playPosition(), 40);
        for (int ms : {1000, 600, 400}) { // to the end, then from the start again
            advance(ms);
            d.onDataTimer();
        }
        QList<float> expected = counting(0, 40);
        expected[35] = 999.0f;
        QCOMPARE(sink.blocks.last(), expected);

        // Another path is always read.
        QVERIFY(d.setPath(m_file100));
        QCOMPARE(d.channelNames(), QList<QString>{"C3"});
        QCOMPARE(d.fileLength(), 200);
    }

    void pacesByTheClock()
    {
        EDFVirtualDevice d;
        Sink sink;
        sink.attach(d);
        QVERIFY(d.setPath(m_file250));
        d.open();
        QVERIFY(d.isPlaying());
        d.onDataTimer(); // only takes the time
        QCOMPARE(sink.blockCount, 0);
        // Uneven ticks (timer jitter) still give 250 samples per second, each once.
        const int steps[] = {40, 37, 45, 40, 39, 41, 38, 43};
        qint64 elapsed = 0;
        for (int i = 0; i < 50; ++i) {
            const int step = steps[i % 8];
            advance(step);
            elapsed += step;
            d.onDataTimer();
        }
        const QList<float> got = sink.all();
        QCOMPARE(got.size(), int(elapsed * 250 / 1000));
        QCOMPARE(got, counting(0, got.size()));
        QCOMPARE(d.playPosition(), got.size());
    }

    void wrapsAtTheEnd()
    {
        EDFVirtualDevice d;
        Sink sink;
        sink.attach(d);
        QVERIFY(d.setPath(m_file250));
        d.open();
        d.onDataTimer();
        for (int i = 0; i < 3; ++i) {
            advance(1000);
            d.onDataTimer();
        }
        advance(980);
        d.onDataTimer();
        QCOMPARE(d.playPosition(), 995);
        sink.blocks.clear();
        advance(40); // 10 due, 5 left in the file
        d.onDataTimer();
        QCOMPARE(sink.blocks.last(), counting(995, 1000));
        QCOMPARE(d.playPosition(), 0);
        advance(40);
        d.onDataTimer();
        QCOMPARE(sink.blocks.last(), counting(0, 10));
    }

    void longGapGivesBoundedBurstAndStartRestartsPacing()
    {
        EDFVirtualDevice d;
        Sink sink;
        sink.attach(d);
        QVERIFY(d.setPath(m_file250));
        d.open();
        d.onDataTimer();
        advance(10000); // a stalled event loop
        d.onDataTimer();
        QCOMPARE(sink.blocks.last().size(), 250);

        QVERIFY(d.stop());
        QVERIFY(!d.isPlaying());
        advance(2000);
        QVERIFY(d.start(0));
        QVERIFY(d.isPlaying());
        const int before = sink.blockCount;
        d.onDataTimer(); // a pause is not played back as a burst
        QCOMPARE(sink.blockCount, before);
        advance(40);
        d.onDataTimer();
        QCOMPARE(sink.blocks.last(), counting(250, 260));
    }

    void secondFileReplacesTheFirst()
    {
        EDFVirtualDevice d;
        Sink sink;
        sink.attach(d);
        QVERIFY(d.setPath(m_file250));
        d.open();
        d.onDataTimer();
        for (int i = 0; i < 3; ++i) {
            advance(1000);
            d.onDataTimer();
        }
        QCOMPARE(d.playPosition(), 750);
        QVERIFY(d.setPath(m_file100)); // 200 samples: the position lies beyond
        QCOMPARE(d.channelCount(), 1);
        QCOMPARE(d.channelNames(), QList<QString>{"C3"});
        QCOMPARE(d.samplingRate(), 100.0f);
        d.open();
        d.onDataTimer();
        advance(100);
        d.onDataTimer();
        QCOMPARE(sink.blocks.last(), counting(0, 10));
    }

    void withoutDataNothingPlays()
    {
        EDFVirtualDevice d;
        Sink sink;
        sink.attach(d);
        d.open();
        QVERIFY(!d.isPlaying());
        QVERIFY(d.start(0));
        QVERIFY(d.isPlaying());
        d.onDataTimer();
        advance(100);
        d.onDataTimer();
        QCOMPARE(sink.blockCount, 0);

        QVERIFY(d.setPath(m_file250));
        d.close();
        QVERIFY(!d.isPlaying());
        QCOMPARE(d.channelCount(), 2); // description stays, data is gone
        d.open();
        QVERIFY(!d.isPlaying());
    }
};

QTEST_GUILESS_MAIN(TestEdfPlayer)
#include "tst_edfplayer.moc"
