/*
 * Tests EDFDataProvider against one fixture written by EDFWriter: two 250 Hz channels over ten
 * seconds, with two annotations. Tests that filter or save first take a fresh copy of the fixture,
 * so it stays unchanged for the rest. The provider writes filtered or scaled data to a temporary
 * copy beside its file and reads from that until it returns to the source or saves. Saving either
 * replaces the source or moves to a new name. Expected samples come from sampleOf, so any index
 * can be recomputed.
 */
#include "butterworthfilter.h"
#include "edffixture.h"
#include "edfdataprovider.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "notchfilter.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int kRate = 250;
constexpr int kSeconds = 10;
// The writer's clock below reads one second past this, yet the start read back from the filtered
// copy must equal this value.
constexpr qint64 kStartMs = 1767322800000LL; // 2026-01-02 03:00:00 UTC

// Channel 0 counts the samples (whole microvolts, stored exactly); channel 1
// is a 10 Hz sine with a 20 Hz share.
float sampleOf(int channel, int i)
{
    // The fixture holds only 2500 samples, so the modulo never wraps here and sample i of channel
    // 0 is exactly i.
    if (channel == 0)
        return float(i % 20000);
    const double t = double(i) / kRate;
    // The two shares peak together at no more than 150 µV.
    return float(100.0 * std::sin(2 * M_PI * 10 * t) + 50.0 * std::sin(2 * M_PI * 20 * t));
}

bool writeFixture(const QString& path)
{
    // Two channels at 250 Hz with a 0.5 Hz high-pass prefilter, which comes back as the "HP"
    // entry.
    EDFWriter writer(path, {"Fp1", "O2"}, kRate, {{"HP", 0.5f}}, {});
    writer.setClock([] { return kStartMs + 1000; });
    if (!writer.isFileOpen())
        return false;
    // One second per writeData call, 250 samples for each channel, with the sample index running
    // on across blocks.
    for (int second = 0; second < kSeconds; ++second) {
        QList<QList<float>> block(2);
        for (int channel = 0; channel < 2; ++channel) {
            for (int i = 0; i < kRate; ++i)
                block[channel].append(sampleOf(channel, second * kRate + i));
        }
        if (!writer.writeData(block))
            return false;
    }
    // Times are in ms, so the markers come back at 1.0 s and 2.5 s, and " blink " comes back
    // trimmed.
    writer.addAnnotation(QStringLiteral("eyes closed"), 1000, 0);
    writer.addAnnotation(QStringLiteral(" blink "), 2500, 0);
    return writer.close();
}

QList<float> expectedRange(int channel, int from, int to)
{
    QList<float> values;
    for (int i = from; i < to; ++i)
        values.append(sampleOf(channel, i));
    return values;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDataProviders : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_path;

    // Removes any earlier file of that name first, because QFile::copy will not overwrite one; an
    // empty result means the copy failed.
    QString freshCopy(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        return QFile::copy(m_path, path) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        // Test mode keeps standard paths away from the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("fixture.edf");
        QVERIFY(writeFixture(m_path));
    }

    void describesTheFile()
    {
        EDFDataProvider p(m_path);
        QVERIFY(p.isValid());
        QCOMPARE(p.path(), m_path);
        QCOMPARE(p.getSamplingRate(), float(kRate));
        QCOMPARE(p.getDurationSeconds(), float(kSeconds));
        QCOMPARE(p.getDurationSamples(), kRate * kSeconds);
        QCOMPARE(p.getChannelCount(), 2);
        QCOMPARE(p.getChannelNames().size(), 2);
        QCOMPARE(p.getChannelNames().first().trimmed(), QStringLiteral("Fp1"));
        QCOMPARE(p.getChannelTypes(), (QList<QString>{"EEG", "EEG"}));
        QCOMPARE(p.getPrefilters().value("HP"), 0.5f);
        QVERIFY(!p.isFiltered());

        const QMap<double, QString> markers = p.getMarkers();
        QCOMPARE(markers.size(), 2);
        QCOMPARE(markers.value(1.0), QStringLiteral("eyes closed"));
        QCOMPARE(markers.value(2.5), QStringLiteral("blink"));
    }

    void readsBySamplesAndSeconds()
    {
        EDFDataProvider p(m_path);
        // Seconds convert at 250 Hz: start 2 s is sample 500 and 3 s more ends at 1250; a length
        // of 0 reads to the end, 2500.
        QCOMPARE(p.getSingleChannelDataSeconds(0, 2.0, 3.0), expectedRange(0, 500, 1250));
        QCOMPARE(p.getSingleChannelDataSeconds(0, 2.0, 0.0), expectedRange(0, 500, 2500));
        // Reads are cut at the end: 2400 plus 500 stops at 2500, and a start at or past the end,
        // even 0xffffffff, gives nothing.
        QCOMPARE(p.getSingleChannelDataSamples(0, 2400, 500), expectedRange(0, 2400, 2500));
        QVERIFY(p.getSingleChannelDataSamples(0, 2500, 10).isEmpty());
        QVERIFY(p.getSingleChannelDataSamples(0, 0xffffffffu, 10).isEmpty());
        // A time before the start reads from the start instead of wrapping.
        QCOMPARE(p.getSingleChannelDataSeconds(0, -1.0, 0.02), expectedRange(0, 0, 5));
        // A NaN start is treated like a negative one and reads from sample 0.
        QCOMPARE(p.getSingleChannelDataSeconds(0, std::nan(""), 0.02), expectedRange(0, 0, 5));

        // 9 s plus 5 s is cut to the last second, 250 samples per channel; the sine channel is
        // stored in digital steps, so it is compared within 1 µV.
        const QList<QList<float>> all = p.getDataSeconds(9.0, 5.0);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0), expectedRange(0, 2250, 2500));
        QCOMPARE(all.at(1).size(), 250);
        QVERIFY(std::abs(all.at(1).at(10) - sampleOf(1, 2260)) <= 1.0f);
        QCOMPARE(p.getDataSamples(10, 5).at(1).size(), 5);
    }

    void invalidFile()
    {
        // For a missing file every getter gives zero or empty, including path(), and filtering,
        // saving, closing and reopening fail or do nothing.
        EDFDataProvider missing(m_dir.filePath("none.edf"));
        QVERIFY(!missing.isValid());
        QCOMPARE(missing.path(), QString());
        QCOMPARE(missing.getSamplingRate(), 0.0f);
        QCOMPARE(missing.getChannelCount(), 0);
        QVERIFY(missing.getChannelNames().isEmpty());
        QVERIFY(missing.getMarkers().isEmpty());
        QVERIFY(missing.getDataSeconds(0, 1).isEmpty());
        QVERIFY(missing.getSingleChannelDataSamples(0, 0, -1).isEmpty());
        QVERIFY(!missing.applyFilters(0, 0, 0, 2.0));
        QVERIFY(!missing.saveChanges(QString()));
        missing.closeFile();
        missing.reopenFile();
        QVERIFY(!missing.isValid());
    }

    void gainCopyAndBackToSource()
    {
        const QString path = freshCopy("gain.edf");
        EDFDataProvider p(path);
        // The arguments are high-pass, low-pass and band-stop in Hz (0 leaves one out) and then a
        // gain; gain 2 alone is enough to make the .temp.edf copy, which is then read instead of
        // the source.
        QVERIFY(p.applyFilters(0, 0, 0, 2.0));
        QVERIFY(p.isFiltered());
        QCOMPARE(p.filteredPath(), path + ".temp.edf");
        QVERIFY(QFile::exists(p.filteredPath()));
        QList<float> doubled;
        for (float v : expectedRange(0, 100, 110))
            doubled.append(2 * v);
        QCOMPARE(p.getSingleChannelDataSamples(0, 100, 10), doubled);

        const QString copy = p.filteredPath();
        // No filters and a gain of 1 return to the source and delete the copy.
        QVERIFY(p.applyFilters(0, 0, 0, 1.0));
        QVERIFY(!p.isFiltered());
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(p.getSingleChannelDataSamples(0, 100, 10), expectedRange(0, 100, 110));
    }

    void filterChainsAndCopyHeader()
    {
        const QString path = freshCopy("filters.edf");
        EDFDataProvider p(path);
        QVERIFY(p.applyFilters(1.0, 40.0, 50.0, 1.0));

        // The library opens a file once at a time, and the provider holds the copy.
        const QString snapshot = m_dir.filePath("filters-snapshot.edf");
        QVERIFY(QFile::copy(p.filteredPath(), snapshot));
        EDFReader copy(snapshot);
        QVERIFY(copy.open());
        const QMap<QString, float> filters = copy.getFilters();
        // The copy keeps the source's HP prefilter and lists the filters just applied under the
        // same names with a 2 suffix.
        QCOMPARE(filters.value("HP"), 0.5f);
        QCOMPARE(filters.value("HP2"), 1.0f);
        QCOMPARE(filters.value("LP2"), 40.0f);
        QCOMPARE(filters.value("BS2"), 50.0f);
        QCOMPARE(copy.getChannelNames(), (QList<QString>{"Fp1", "O2"}));
        // The copy replaces the source on save: it keeps its start and its events.
        QCOMPARE(copy.startDate().toMSecsSinceEpoch(), kStartMs);
        QCOMPARE(copy.getAnnotations().value(1000), QStringLiteral("eyes closed"));
        QCOMPARE(copy.getAnnotations().size(), 2);

        // The same chain run by hand over the source, block by block.
        EDFReader source(m_path); // same content as the provider's source
        QVERIFY(source.open());
        // The same filter objects run over every one-second block, so their state carries from
        // block to block as it would in the provider. They go in the order high-pass, low-pass,
        // notch.
        ButterworthFilter hp(AbstractFilter::HighPass, 4, kRate, 1.0f, 1.0f);
        ButterworthFilter lp(AbstractFilter::LowPass, 4, kRate, 40.0f, 40.0f);
        NotchFilter bs(kRate, 50.0f, 1.0f);
        QList<float> expected;
        for (int s = 0; s < kRate * kSeconds; s += kRate) {
            // Channel 1, the sine, one second at a time.
            QList<float> block = source.getChannelDataFloat(1, s, kRate);
            for (AbstractFilter* f : {static_cast<AbstractFilter*>(&hp), static_cast<AbstractFilter*>(&lp),
                                      static_cast<AbstractFilter*>(&bs)}) {
                QList<float> out;
                f->Process(&block, &out, int(block.size()));
                block = out;
            }
            expected += block;
        }
        const QList<float> got = p.getSingleChannelDataSamples(1, 0, -1);
        QCOMPARE(got.size(), expected.size());
        const float step = 1.0f; // one digital step of the default range, in µV
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(std::abs(got.at(i) - expected.at(i)) <= step,
                     qPrintable(QStringLiteral("sample %1: %2 vs %3").arg(i).arg(got.at(i)).arg(expected.at(i))));
    }

    void unusableFilterIsLeftOut()
    {
        const QString path = freshCopy("nyquist.edf");
        EDFDataProvider p(path);
        QVERIFY(p.applyFilters(0, 200.0, 0, 1.0)); // above half of 250 Hz
        // The unusable low-pass is skipped rather than failing the call, so channel 0 reads back
        // exactly.
        const QList<float> got = p.getSingleChannelDataSamples(0, 0, 50);
        QCOMPARE(got, expectedRange(0, 0, 50));
    }

    void saveOverSource()
    {
        const QString path = freshCopy("save.edf");
        EDFDataProvider p(path);
        QVERIFY(p.applyFilters(0, 0, 0, 2.0));
        const QString copy = p.filteredPath();
        // An empty name means replace the source. The provider keeps its path, the copy is gone,
        // the doubled values (sample 7 reads 14) and the markers stay, and no other save.edf file
        // is left.
        QVERIFY(p.saveChanges(QString()));
        QVERIFY(!p.isFiltered());
        QCOMPARE(p.filteredPath(), QString());
        QCOMPARE(p.path(), path);
        QVERIFY(!QFile::exists(copy));
        QVERIFY(p.isValid());
        QCOMPARE(p.getSingleChannelDataSamples(0, 7, 1), QList<float>{14.0f});
        QCOMPARE(p.getMarkers().value(2.5), QStringLiteral("blink"));
        QCOMPARE(QDir(m_dir.path()).entryList({"save.edf*"}), QStringList{"save.edf"});
    }

    void saveUnderNewName()
    {
        const QString path = freshCopy("named.edf");
        const QByteArray original = readAll(path);
        const QString taken = freshCopy("taken.edf");
        const QByteArray takenBytes = readAll(taken);
        EDFDataProvider p(path);
        // With no copy there is nothing to save, even under a new name.
        QVERIFY(!p.saveChanges(m_dir.filePath("new.edf"))); // nothing to save yet
        QVERIFY(p.applyFilters(0, 0, 0, 3.0));

        // An existing target is refused and left byte for byte unchanged, and the copy stays in
        // use.
        QVERIFY(!p.saveChanges(taken));
        QCOMPARE(readAll(taken), takenBytes);
        QVERIFY(p.isFiltered());
        QCOMPARE(p.getSingleChannelDataSamples(0, 7, 1), QList<float>{21.0f});

        const QString target = m_dir.filePath("new.edf");
        // Saving to a free name moves the provider there and leaves the source unchanged, with
        // values still tripled (7 × 3 = 21).
        QVERIFY(p.saveChanges(target));
        QCOMPARE(p.path(), target);
        QCOMPARE(readAll(path), original);
        QCOMPARE(p.getSingleChannelDataSamples(0, 7, 1), QList<float>{21.0f});
    }

    void bdfCopyStaysBdfAndUnsavedCopyGoes()
    {
        const QString path = m_dir.filePath("raw.bdf");
        {
            // One channel at 100 Hz with a .bdf name, 300 samples rising to 299,000.
            EDFWriter writer(path, {"A"}, 100, {}, {});
            QList<QList<float>> block(1);
            for (int i = 0; i < 300; ++i)
                block[0].append(float(i * 1000));
            QVERIFY(writer.writeData(block));
            QVERIFY(writer.close());
        }
        QString copy;
        {
            EDFDataProvider p(path);
            QVERIFY(p.applyFilters(0, 0, 0, 0.5));
            copy = p.filteredPath();
            // The copy keeps the source's .bdf suffix.
            QCOMPARE(copy, path + ".temp.bdf");
            const QList<float> last = p.getSingleChannelDataSamples(0, 299, 1);
            QCOMPARE(last.size(), 1);
            // Gain 0.5 halves the last sample: 299 × 1000 / 2 = 149,500, within a tenth.
            QVERIFY2(std::abs(last.first() - 149500.0f) < 0.1f, qPrintable(QString::number(last.first())));
        }
        // The provider went out of scope without saving, which removed its copy but not the
        // source.
        QVERIFY(!QFile::exists(copy));
        QVERIFY(QFile::exists(path));
    }

    void copyRefusedForRateThatIsNoWholeNumber()
    {
        EdfFixture f;
        f.plus = false;
        f.samplesPerRecord = {125};
        f.duration = "2"; // 62.5 Hz: one-second records cannot hold it
        const QString path = m_dir.filePath("odd-rate.edf");
        QVERIFY(writeBytes(path, f.build()));
        EDFDataProvider p(path);
        QVERIFY(p.isValid());
        QCOMPARE(p.getSamplingRate(), 62.5f);
        const QList<float> before = p.getSingleChannelDataSamples(0, 0, 20);
        // Refused: no copy is made, and reads and saving behave as if nothing had been asked.
        QVERIFY(!p.applyFilters(0, 0, 0, 2.0));
        QCOMPARE(p.filteredPath(), QString());
        QVERIFY(!QFile::exists(path + ".temp.edf"));
        QCOMPARE(p.getSingleChannelDataSamples(0, 0, 20), before);
        QVERIFY(!p.saveChanges(QString()));
    }

    // The copy replaces the source on save: one that cannot hold every event is not made.
    void copyRefusedWhenItWouldLoseAnnotations()
    {
        EdfFixture f;
        f.records = 1;
        f.annotationSamples = 1000; // room for far more events in one record than a copy has
        QByteArray tals;
        for (int i = 0; i < 40; ++i)
            tals += tal("+0." + QByteArray::number(10 + i), "", {"event number " + QByteArray::number(i)});
        f.tals = {tals};
        const QString path = m_dir.filePath("many-events.edf");
        QVERIFY(writeBytes(path, f.build()));
        EDFDataProvider p(path);
        QVERIFY(p.isValid());
        QCOMPARE(p.getMarkers().size(), 40);
        const QList<float> before = p.getSingleChannelDataSamples(0, 0, 10);
        // The copy is refused; nothing is written and later reads are unchanged.
        QVERIFY(!p.applyFilters(0, 0, 0, 2.0));
        QCOMPARE(p.filteredPath(), QString());
        QVERIFY(!QFile::exists(path + ".temp.edf"));
        QCOMPARE(p.getSingleChannelDataSamples(0, 0, 10), before);
        QVERIFY(!p.saveChanges(QString()));
    }

    void closeAndReopen()
    {
        EDFDataProvider p(m_path);
        p.closeFile();
        QVERIFY(!p.isValid());
        // Reopening after a close makes the same file readable again.
        p.reopenFile();
        QVERIFY(p.isValid());
        QCOMPARE(p.getSingleChannelDataSamples(0, 3, 2), expectedRange(0, 3, 5));
    }
};

QTEST_GUILESS_MAIN(TestDataProviders)
#include "tst_dataproviders.moc"
