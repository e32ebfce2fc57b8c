#include "edfwriter.h"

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

    static float value(int c, int i) { return float(150.0 * std::sin(0.07 * i + c) - 20.0 * c + 0.3); }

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
        if (qEnvironmentVariableIsEmpty("KV_SOURCE_DIR"))
            QSKIP("KV_SOURCE_DIR (the source folder, which holds tools/mne_read_edf.py) is not set");
        script = qEnvironmentVariable("KV_SOURCE_DIR") + QStringLiteral("/tools/mne_read_edf.py");
        QVERIFY2(QFile::exists(script), qPrintable(script));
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
        EDFWriter w(path, labels, 250, {{"HP", 1.0f}, {"LP", 30.0f}}, {});
        QVERIFY(w.isFileOpen());
        int written = 0;
        for (int n : {100, 333, 67, 250, 250}) {
            QList<QList<float>> b(4);
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < n; ++i)
                    b[c] << value(c, written + i);
            QVERIFY(w.writeData(b));
            written += n;
            if (written == 500)
                QVERIFY(w.addAnnotation("eyes closed", 1750, 2000) >= 0);
        }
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

    void annotationsPastTheLastWholeSecondStayInTheData_data()
    {
        QTest::addColumn<int>("before");  // samples before the annotation, 250 a second
        QTest::addColumn<int>("onsetMs"); // -1: the place of the next sample
        QTest::addColumn<int>("after");   // samples after it
        QTest::addColumn<int>("placedMs");
        QTest::addColumn<int>("samples");
        QTest::newRow("in the unfinished second") << 625 << -1 << 0 << 1996 << 500;
        QTest::newRow("ahead of the samples, the second ends first") << 240 << 1100 << 20 << 996 << 250;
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
        QCOMPARE(w.addAnnotation("inside", 500, 0), 500);
        const int trueOnset = w.addAnnotation("late", onsetMs, 300);
        QVERIFY(trueOnset >= 0);
        QVERIFY(write(before, after));
        QVERIFY(w.close());
        QVERIFY(w.unstoredAnnotations().isEmpty());
        const QList<EDFWriter::UnstoredAnnotation> moved = w.annotationsMovedToEnd();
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
        QCOMPARE(annotations.at(1).toObject().value("onset").toDouble(), placedMs / 1000.0);
    }
};

QTEST_GUILESS_MAIN(TstMneCrosscheck)
#include "tst_mne_crosscheck.moc"
