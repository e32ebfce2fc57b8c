#include "edflibbridge.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "mnebridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <unistd.h>

// A recording process killed with SIGKILL leaves files that our reader, EDFlib and MNE all
// open: the header goes out when the file is created, every record with its count, and the
// annotations (one every 300 ms here) in the records as they are written. A child killed
// straight after a long burst loses the records its writer held back, and nothing else: the
// file counts exactly the whole records on it.
//
// The killed process is this test binary started again with KV_KILLED_WRITER_PATH set.

namespace {

constexpr int Rate = 250;
constexpr int BlockSamples = 15;    // 60 ms, as a headset delivers
constexpr int MarkEverySamples = 75; // 300 ms

float sampleValue(int channel, int i) { return float(i % 2000 - 1000 + 7 * channel); }

// The child: records until it is killed (it gives up after two minutes if nobody does).
int recordUntilKilled(const QString& path, int samples)
{
    EDFWriter writer(path, {"O1", "O2"}, Rate, {{"HP", 1.0f}}, {});
    if (!writer.isFileOpen())
        return 2;
    int written = 0;
    while (written < samples) {
        if (written % MarkEverySamples == 0)
            writer.addAnnotation(QStringLiteral("mark %1").arg(written / MarkEverySamples), -1, 0);
        const int n = std::min(BlockSamples, samples - written);
        QList<QList<float>> block(2);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block[c].append(sampleValue(c, written + i));
        if (!writer.writeData(block))
            return 2;
        written += n;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QThread::sleep(120);
    ::_exit(3);
}

} // namespace

class TstEdfKill : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

    // Runs a recording child that writes `samples` samples per channel, then kills it.
    bool recordAndKill(const QString& path, int samples)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KV_KILLED_WRITER_PATH"), path);
        env.insert(QStringLiteral("KV_KILLED_WRITER_SAMPLES"), QString::number(samples));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QByteArray out;
        while (!out.contains("ready\n") && child.waitForReadyRead(60000))
            out += child.readAllStandardOutput();
        if (!out.contains("ready\n")) {
            qWarning() << "recording child:" << out << child.readAllStandardError();
            child.kill();
            child.waitForFinished(10000);
            return false;
        }
        child.kill(); // SIGKILL: no destructor, no close
        return child.waitForFinished(30000) && child.exitStatus() == QProcess::CrashExit;
    }

    QString killedFile(const QString& name) const { return dir.filePath(name); }

    static void files()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("step"); // one digital step of the file, in uV
        QTest::addColumn<int>("seconds"); // on disk; -1: what the header counts, at least the records written at once
        QTest::newRow("filtered edf+") << "killed.edf" << 1.0f << 3;
        QTest::newRow("raw bdf+") << "killed.raw.bdf" << 0.05f << 3;
        QTest::newRow("after a burst") << "burst.edf" << 1.0f << -1;
    }

    // The whole records on disk, which the header counts exactly; -1 when the file is not valid.
    int secondsOnDisk(const QString& name, int expected) const
    {
        const bool bdf = name.endsWith(QLatin1String(".bdf"));
        const qint64 record = EdfFileLibrary::AnnotationBytesPerRecord + 2 * Rate * (bdf ? 3 : 2);
        QFile file(killedFile(name));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        bool ok = false;
        const int counted = file.read(244).mid(236).trimmed().toInt(&ok);
        if (!ok || file.size() != 4 * 256 + counted * record)
            return -1;
        if (expected >= 0)
            return counted == expected ? counted : -1;
        return counted >= EDFWriter::DirectRecordsPerInterval ? counted : -1;
    }

    // Marks whose second was written: onsets 0, 300, ... below the written length.
    static QList<qint64> expectedMarkOnsetsMs(int seconds)
    {
        QList<qint64> onsets;
        for (qint64 t = 0; t < seconds * 1000; t += 300)
            onsets << t;
        return onsets;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // 3.48 s of signal: three whole records, the fourth second in the writer's buffer.
        for (const QString& name : {QStringLiteral("killed.edf"), QStringLiteral("killed.raw.bdf")})
            QVERIFY2(recordAndKill(killedFile(name), 870), qPrintable(name));
        // Killed within its first second: no record, but a valid header.
        QVERIFY(recordAndKill(killedFile(QStringLiteral("first-second.edf")), 125));
        // 40 s at once, killed as soon as the last block is taken.
        QVERIFY(recordAndKill(killedFile(QStringLiteral("burst.edf")), 40 * Rate));
    }

    void ourReaderReadsTheKilledFile_data() { files(); }
    void ourReaderReadsTheKilledFile()
    {
        QFETCH(QString, name);
        QFETCH(float, step);
        QFETCH(int, seconds);
        seconds = secondsOnDisk(name, seconds);
        QVERIFY(seconds > 0);

        EDFReader r(killedFile(name));
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.getSeconds(), double(seconds));
        QCOMPARE(r.getChannelNames(), (QList<QString>{"O1", "O2"}));
        const QList<float> o2 = r.getChannelDataFloat(1, 0, seconds * Rate);
        QCOMPARE(o2.size(), qsizetype(seconds * Rate));
        for (int i = 0; i < o2.size(); ++i)
            QVERIFY2(qAbs(o2[i] - sampleValue(1, i)) <= step, qPrintable(QString::number(i)));

        QList<EdfFileLibrary::edf_annotation_struct> list;
        r.getAnnotationList(list);
        QList<qint64> onsets;
        for (const auto& a : list) {
            QCOMPARE(QString::fromUtf8(a.annotation), QStringLiteral("mark %1").arg(onsets.size()));
            onsets << a.onset / 10000;
        }
        QCOMPARE(onsets, expectedMarkOnsetsMs(seconds));
    }

    void edflibReadsTheKilledFile_data() { files(); }
    void edflibReadsTheKilledFile()
    {
        QFETCH(QString, name);
        QFETCH(float, step);
        QFETCH(int, seconds);
        seconds = secondsOnDisk(name, seconds);
        QVERIFY(seconds > 0);
        const EdflibBridge::FileInfo info = EdflibBridge::read(killedFile(name));
        QCOMPARE(info.result, 0);
        QCOMPARE(info.records, qint64(seconds));
        QCOMPARE(info.signalList.size(), 2);
        QCOMPARE(info.data.at(1).size(), seconds * Rate);
        // EDFlib shows the stored sign: our files hold every signal negated.
        QVERIFY(qAbs(info.data.at(1).at(100) + sampleValue(1, 100)) <= step);
        const int last = seconds * Rate - 1;
        QVERIFY(qAbs(info.data.at(1).at(last) + sampleValue(1, last)) <= step);
        QList<qint64> onsets;
        for (const EdflibBridge::Annotation& a : info.annotations) {
            QCOMPARE(a.text, QStringLiteral("mark %1").arg(onsets.size()));
            onsets << a.onset / 10000;
        }
        QCOMPARE(onsets, expectedMarkOnsetsMs(seconds));
    }

    void mneReadsTheKilledFile_data() { files(); }
    void mneReadsTheKilledFile()
    {
        QFETCH(QString, name);
        QFETCH(int, seconds);
        seconds = secondsOnDisk(name, seconds);
        QVERIFY(seconds > 0);
        const QString reason = MneBridge::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QJsonObject mne = MneBridge::read(killedFile(name));
        QVERIFY2(!mne.isEmpty(), "MNE did not read the file");
        QCOMPARE(mne.value("n_times").toInt(), seconds * Rate);
        QCOMPARE(mne.value("sfreq").toDouble(), double(Rate));
        QList<qint64> onsets;
        for (const QJsonValue& v : mne.value("annotations").toArray()) {
            const QJsonObject a = v.toObject();
            QCOMPARE(a.value("description").toString(), QStringLiteral("mark %1").arg(onsets.size()));
            onsets << qRound64(a.value("onset").toDouble() * 1000.0);
        }
        QCOMPARE(onsets, expectedMarkOnsetsMs(seconds));
    }

    // Killed before its first record: the header is there (record count 0) and our reader
    // opens the file as a recording of no samples. EDFlib and MNE refuse any file without a
    // record, whatever its count says, so only the header is checked for them.
    void killedInTheFirstSecondLeavesAValidHeader()
    {
        const QString path = killedFile(QStringLiteral("first-second.edf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), 4 * 256);
        QCOMPARE(bytes.left(8), QByteArray("0       "));
        QCOMPARE(bytes.mid(192, 5), QByteArray("EDF+C"));
        QCOMPARE(bytes.mid(236, 8), QByteArray("0       "));
        QCOMPARE(bytes.mid(252, 4), QByteArray("3   "));

        EDFReader r(path);
        QVERIFY2(r.open(), qPrintable(r.errorString()));
        QCOMPARE(r.getSeconds(), 0.0);
        QCOMPARE(r.lengthSamples(), 0u);
        QCOMPARE(r.samplingRate(), float(Rate));
        QCOMPARE(r.getChannelNames(), (QList<QString>{"O1", "O2"}));
        QVERIFY(r.startDate().isValid());
        QCOMPARE(r.getFilters().value("HP"), 1.0f);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString childPath = qEnvironmentVariable("KV_KILLED_WRITER_PATH");
    if (!childPath.isEmpty())
        return recordUntilKilled(childPath, qEnvironmentVariableIntValue("KV_KILLED_WRITER_SAMPLES"));
    TstEdfKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_edfkill.moc"
