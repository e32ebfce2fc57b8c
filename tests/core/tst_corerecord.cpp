#include "coretesthelpers.h"
#include "fakeclock.h"
#include "filesizelimit.h"

#include "edffilelibrary.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "monotonicclock.h"

#include "recordingnames.h"
#include "texthelper.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LogLine
{
    qint64 time;
    QString type;
    QString value;
};

QList<LogLine> readLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QList<LogLine> out;
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
        const QStringList fields = text.split(u'\t');
        if (fields.size() != 3)
            return {};
        out.append({fields[0].toLongLong(), fields[1], fields[2]});
    }
    return out;
}

// The records an EDF+ file of two 500 Hz channels counts, checked against its size (-1 when they disagree).
int countedRecords(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    bool ok = false;
    const int count = bytes.mid(236, 8).trimmed().toInt(&ok);
    return ok && bytes.size() == 4 * 256 + qint64(count) * (300 + 2 * 500 * 2) ? count : -1;
}

// The annotations of an EDF+ file: text and onset in ms.
QList<QPair<QString, qint64>> fileAnnotations(const QString& path)
{
    EDFReader reader(path);
    if (!reader.open())
        return {};
    QList<EdfFileLibrary::edf_annotation_struct> list;
    reader.getAnnotationList(list);
    QList<QPair<QString, qint64>> out;
    for (const auto& a : list)
        out.append({QString::fromUtf8(a.annotation), a.onset / 10000});
    return out;
}

// The annotations MNE, an EEG toolkit nobody here wrote, keeps of a file; empty when it cannot read it.
QJsonArray mneAnnotations(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {qEnvironmentVariable("KV_SOURCE_DIR") + QStringLiteral("/tools/mne_read_edf.py"), path});
    if (!p.waitForFinished(180000) || p.exitCode() != 0) {
        qWarning() << "MNE:" << p.exitCode() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("annotations").toArray();
}

bool mneAvailable()
{
    return !qEnvironmentVariableIsEmpty("KV_SOURCE_DIR") && QFile::exists(QStringLiteral("/usr/bin/python3"))
        && QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import mne"}) == 0;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList types(const QList<LogLine>& lines)
{
    QStringList out;
    for (const LogLine& l : lines)
        out.append(l.type);
    return out;
}

} // namespace

class TestCoreRecord : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noDeviceNoRecording();
    void defaultNameAndFiles();
    void relativePaths_data();
    void relativePaths();
    void hostilePathsRefused_data();
    void hostilePathsRefused();
    void existingFileIsNotOverwritten();
    void pauseContinueStopCycle_data();
    void pauseContinueStopCycle();
    void blocksWhilePausedNotWritten();
    void secondStartStopsFirst();
    void callsAfterAPostedStartFindItsRecording_data();
    void callsAfterAPostedStartFindItsRecording();
    void timeStampedNamesOfTwoSlotsDiffer();
    void failedStartLeavesTheRunningRecording_data();
    void failedStartLeavesTheRunningRecording();
    void startThatCannotOpenLeavesNothingBehind();
    void pendingItemsReplayed();
    void logFieldsSanitised();
    void annotations();
    void addedFiles();
    void kvdHeaderAndRows();
    void kvdRowsHoldEachWindowsValues_data();
    void kvdRowsHoldEachWindowsValues();
    void annotationsInTheFiles();
    void failedWriteEndsTheRecording();
    void heldRecordsReachTheDisk_data();
    void heldRecordsReachTheDisk();
    void fullDiskFoundByTheTimedWrite();
    void annotationsTheFileCannotQueueAreMarked();
    void stopWritesHandedBackAnnotationsWithoutTheLock();
    void annotationTextIsBounded();
    void positionsOutsideTheRecordingRefused_data();
    void positionsOutsideTheRecordingRefused();
    void markersWhilePausedAndPastTheLastSecond();

private:
    QTemporaryDir* dir = nullptr;
    CoreFixture* fx = nullptr;
    qint64 now = 1700000000000LL;
    ScriptedDevice* dev = nullptr;
};

void TestCoreRecord::init()
{
    now = 1700000000000LL;
    dir = new QTemporaryDir;
    fx = new CoreFixture;
    CoreTestAccess::setClockValue(fx->core, &now);
    fx->core.setDataFolder(dir->path() + "/data/");
    fx->core.setFilters(0, 0, 0, 0);
    dev = fx->startHeadset("KV2 (AB12)", 2);
    QVERIFY(dev);
}

void TestCoreRecord::cleanup()
{
    delete fx;
    delete dir;
}

void TestCoreRecord::noDeviceNoRecording()
{
    fx->core.stopDevice();
    QSignalSpy started(&fx->core, &DudedeCore::recordStarted);
    QVERIFY(!fx->core.startRecord(QString(), true));
    QVERIFY(!fx->core.isRecording());
    QCOMPARE(started.count(), 0);
    QVERIFY(fx->core.stopRecord().isEmpty());
    QCOMPARE(fx->core.currentRecordDuration(), 0.0f);
}

void TestCoreRecord::defaultNameAndFiles()
{
    QSignalSpy started(&fx->core, &DudedeCore::recordStarted);
    QSignalSpy recordingFlag(&fx->core, &DudedeCore::isRecordingChanged);
    QVERIFY(fx->core.startRecord(QString(), true));
    QVERIFY(fx->core.isRecording());
    const QString base = dir->path() + "/data/"
        + TextHelper::DateTimeFileString(QDateTime::fromMSecsSinceEpoch(now), true);
    QCOMPARE(fx->core.lastRecordFileName(), base);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), base + ".edf");
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    QSignalSpy stopped(&fx->core, &DudedeCore::recordStopped);
    const QStringList files = fx->core.stopRecord();
    QCOMPARE(files, (QStringList{base + ".edf", base + ".log", base + ".kvd"}));
    for (const QString& f : files)
        QVERIFY2(QFileInfo::exists(f), qPrintable(f));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(recordingFlag.count(), 2);
    QVERIFY(!fx->core.isRecording());
    const QList<LogLine> log = readLog(base + ".log");
    QCOMPARE(types(log), (QStringList{"Device", "Date", "Timestamp", "Frequency", "Channels", "ChannelCount",
                                      "HPF", "LPF", "BSF", "BSF2", "StopRecord"}));
    QCOMPARE(log[0].value, QStringLiteral("KV2 (AB12)"));
    QCOMPARE(log[2].value, QString::number(now));
    QCOMPARE(log[3].value, QStringLiteral("500"));
    QCOMPARE(log[4].value, QStringLiteral("O1,O2"));
    QCOMPARE(log[5].value, QStringLiteral("2"));
    QCOMPARE(log[6].value, QStringLiteral("0"));
    QCOMPARE(log[1].value, QDateTime::fromMSecsSinceEpoch(now).toString("yyyy-MM-ddTHH:mm:ss.zzz"));
    QCOMPARE(log[0].time, now);
}

void TestCoreRecord::relativePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base");
    QTest::newRow("folder and upper-case suffix") << "X/rec.EDF" << "X/rec";
    QTest::newRow("double suffix cut once") << "X/rec.edf.edf" << "X/rec.edf";
    QTest::newRow("plain name") << "session1" << "session1";
}

void TestCoreRecord::relativePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, base);
    QVERIFY(fx->core.startRecord(path, false));
    const QString expected = QDir(dir->path()).canonicalPath() + "/data/" + base;
    QCOMPARE(fx->core.lastRecordFileName(), expected);
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    const QStringList files = fx->core.stopRecord();
    QCOMPARE(files, (QStringList{expected + ".edf", expected + ".log"}));
}

void TestCoreRecord::hostilePathsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("absolute") << (QDir::tempPath() + "/escape");
    QTest::newRow("parent") << "../escape";
    QTest::newRow("hidden parent") << "a/../../escape";
    QTest::newRow("backslash") << "a\\..\\escape";
    QTest::newRow("line break") << "a\nb";
}

void TestCoreRecord::hostilePathsRefused()
{
    QFETCH(QString, path);
    QSignalSpy started(&fx->core, &DudedeCore::recordStarted);
    QVERIFY(!fx->core.startRecord(path, true));
    QVERIFY(!fx->core.isRecording());
    QCOMPARE(started.count(), 0);
    QVERIFY(!QFileInfo::exists(dir->path() + "/escape.edf"));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/escape.edf"));
}

void TestCoreRecord::existingFileIsNotOverwritten()
{
    QDir().mkpath(dir->path() + "/data");
    QFile f(dir->path() + "/data/old.edf");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();
    QSignalSpy started(&fx->core, &DudedeCore::recordStarted);
    QVERIFY(!fx->core.startRecord("old", true));
    QVERIFY(!fx->core.isRecording());
    QCOMPARE(started.count(), 0);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious"));
}

void TestCoreRecord::pauseContinueStopCycle_data()
{
    // How far the wall clock moves while 12.46 s pass: a pause's length is
    // what passed, whatever corrections the wall clock got meanwhile.
    QTest::addColumn<qint64>("wallMoves");
    QTest::newRow("wall clock steady") << qint64(12460);
    QTest::newRow("wall clock set back an hour") << qint64(12460 - 3600000);
    QTest::newRow("wall clock set forward 15 min") << qint64(12460 + 900000);
}

void TestCoreRecord::pauseContinueStopCycle()
{
    QFETCH(qint64, wallMoves);
    FakeClock clock;
    QVERIFY(fx->core.startRecord("cycle", false));
    QSignalSpy paused(&fx->core, &DudedeCore::recordPaused);
    QSignalSpy continued(&fx->core, &DudedeCore::recordContinued);
    QSignalSpy annotation(&fx->core, &DudedeCore::newAnnotation);
    QVERIFY(!fx->core.continueRecord(QString()));
    QVERIFY(fx->core.pauseRecord());
    QVERIFY(!fx->core.pauseRecord());
    QVERIFY(fx->core.isRecordPaused());
    clock.advance(12460);
    now += wallMoves;
    QVERIFY(fx->core.continueRecord(QString()));
    QVERIFY(!fx->core.isRecordPaused());
    QCOMPARE(paused.count(), 1);
    QCOMPARE(continued.count(), 1);
    QCOMPARE(annotation.count(), 1);
    QCOMPARE(annotation.first().first().toString(), QStringLiteral("PAUSED 12.5s"));
    QString error;
    const QStringList files = fx->core.stopRecord(&error);
    // No sample was recorded: no file with a record to carry the annotation
    // is left, and the log says so.
    QCOMPARE(error, DudedeCore::NoSignalWritten);
    QCOMPARE(files.size(), 1);
    const QList<LogLine> log = readLog(files.at(0));
    const QStringList t = types(log);
    QCOMPARE(t.mid(10), (QStringList{"RECORD_PAUSE", "PAUSED", "RECORD_CONTINUE", "Annotation", "StopRecord",
                                     "AnnotationNotInFile", "RECORD_ERROR"}));
    QCOMPARE(log[11].value, QStringLiteral("12.5s"));
    QCOMPARE(log[13].value, QStringLiteral("PAUSED 12.5s"));
    QCOMPARE(log[15].value, QStringLiteral("cycle.edf 0ms PAUSED 12.5s"));
    QCOMPARE(log[11].time, now);
    QVERIFY(fx->core.stopRecord().isEmpty());
}

void TestCoreRecord::blocksWhilePausedNotWritten()
{
    QVERIFY(fx->core.startRecord("paused", true));
    QSignalSpy duration(&fx->core, &DudedeCore::recordDurationChanged);
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    QCOMPARE(fx->core.currentRecordDuration(), 1.0f);
    QCOMPARE(duration.count(), 1);
    fx->core.pauseRecord();
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    QCOMPARE(duration.count(), 1);
    QCOMPARE(fx->core.getFilteredData()[0].size(), 1500);
    fx->core.continueRecord("x");
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    QCOMPARE(fx->core.currentRecordDuration(), 2.0f);
    QSignalSpy stopped(&fx->core, &DudedeCore::recordStopped);
    fx->core.stopRecord();
    QCOMPARE(stopped.first().at(1).toFloat(), 2.0f);
    QCOMPARE(fx->core.currentRecordDuration(), 0.0f);
}

void TestCoreRecord::secondStartStopsFirst()
{
    QVERIFY(fx->core.startRecord("first", false));
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    QSignalSpy stopped(&fx->core, &DudedeCore::recordStopped);
    QVERIFY(fx->core.startRecord("second", false));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(types(readLog(dir->path() + "/data/first.log")).last(), QStringLiteral("StopRecord"));
    QVERIFY(fx->core.lastRecordFileName().endsWith("/second"));
}

void TestCoreRecord::callsAfterAPostedStartFindItsRecording_data()
{
    QTest::addColumn<QString>("call");
    for (const char* call : {"isRecording", "pauseRecord", "addLogItem", "addFileToRecord", "placeAnnotationAt",
                             "startRecord", "startFailure"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

// A start posted to the core's thread (this thread, which processes no event
// meanwhile) has answered before it runs. The calls on the recording that
// come before the thread does find the recording it began, not the one
// before it (or, when it failed, its failure), and its queued run then finds
// it done.
void TestCoreRecord::callsAfterAPostedStartFindItsRecording()
{
    QFETCH(QString, call);
    const QString data = dir->path() + "/data/";
    QVERIFY(fx->core.startRecord("prev", false));
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    fx->core.stopRecord();
    // Beside the last recording.
    QVERIFY(fx->core.addFileToRecord("txt", "old"));
    now += 1000;
    const RecordingName next = RecordingName::reserve(data + "next");
    QVERIFY(next.isValid());
    if (call == "startFailure")
        QVERIFY(QFile(data + "next.edf").open(QIODevice::WriteOnly)); // another program's, made after the answer
    fx->core.postStartRecord(next, false);
    QString expected = "next";
    bool paused = false;
    if (call == "isRecording") {
        QVERIFY(fx->core.isRecording());
    } else if (call == "pauseRecord") {
        QVERIFY(fx->core.pauseRecord());
        paused = true;
    } else if (call == "addLogItem") {
        QVERIFY(fx->core.addLogItem("stimulus list", "Note", QDateTime::fromMSecsSinceEpoch(now)));
    } else if (call == "addFileToRecord") {
        QVERIFY(fx->core.addFileToRecord("txt", "new"));
    } else if (call == "placeAnnotationAt") {
        QVERIFY(fx->core.placeAnnotationAt("at the start", 0, -1).inFile);
    } else if (call == "startRecord") {
        // Started at once after it: the last, so the one that stays.
        QVERIFY(fx->core.startRecord("atOnce", false));
        expected = "atOnce";
    } else {
        QVERIFY2(fx->core.startFailure().startsWith("Recording 'next' did not start: cannot create next.edf: "),
                 qPrintable(fx->core.startFailure()));
        expected = "prev";
    }
    QCoreApplication::processEvents();
    QCOMPARE(QFileInfo(fx->core.lastRecordFileName()).fileName(), expected);
    QCOMPARE(fx->core.isRecording(), expected != "prev");
    QCOMPARE(fx->core.isRecordPaused(), paused);
    const QStringList nextLog = types(readLog(data + "next.log"));
    QCOMPARE(nextLog.contains("RECORD_PAUSE"), call == "pauseRecord");
    QCOMPARE(nextLog.contains("Note"), call == "addLogItem");
    QCOMPARE(nextLog.contains("Annotation"), call == "placeAnnotationAt");
    if (call == "addFileToRecord")
        QCOMPARE(fileBytes(data + "next.txt"), QByteArray("new"));
    QCOMPARE(fileBytes(data + "prev.txt"), QByteArray("old"));
    QCOMPARE(types(readLog(data + "prev.log")).mid(10), (QStringList{"StopRecord"}));
    fx->core.stopRecord();
}

void TestCoreRecord::timeStampedNamesOfTwoSlotsDiffer()
{
    // A second slot, started in the same millisecond into the same folder.
    CoreFixture other;
    CoreTestAccess::setClockValue(other.core, &now);
    other.core.setDataFolder(dir->path() + "/data/");
    other.core.setFilters(0, 0, 0, 0);
    QVERIFY(other.startHeadset("KV2 (CD34)", 2));

    QVERIFY(fx->core.startRecord(QString(), true));
    QVERIFY(other.core.startRecord(QString(), true));
    const QString stamp = dir->path() + "/data/"
        + TextHelper::DateTimeFileString(QDateTime::fromMSecsSinceEpoch(now), true);
    QCOMPARE(fx->core.lastRecordFileName(), stamp);
    QCOMPARE(other.core.lastRecordFileName(), stamp + "-2");
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    other.core.addDataChannelWise({ramp(500), ramp(500)});
    QCOMPARE(fx->core.stopRecord(), (QStringList{stamp + ".edf", stamp + ".log", stamp + ".kvd"}));
    QCOMPARE(other.core.stopRecord(), (QStringList{stamp + "-2.edf", stamp + "-2.log", stamp + "-2.kvd"}));
    for (const QString& base : {stamp, stamp + "-2"}) {
        EDFReader reader(base + ".edf");
        QVERIFY2(reader.open(), qPrintable(reader.errorString()));
        QCOMPARE(reader.lengthSamples(), 500u);
    }
}

void TestCoreRecord::failedStartLeavesTheRunningRecording_data()
{
    QTest::addColumn<QString>("leftBehind"); // a file of an earlier recording named "again"
    QTest::addColumn<QString>("why");
    QTest::newRow("raw signal file") << "again.raw.bdf" << "again.raw.bdf already exists";
    QTest::newRow("table") << "again.kvd" << "again.kvd already exists";
    QTest::newRow("event log") << "again.log" << "again.log already exists";
    QTest::newRow("the running recording's name") << "" << "another recording is starting or running under "
                                                         "this name";
}

// A start that fails says so (console, the running recording's log, the next
// stop) and changes nothing: the running recording goes on, no file of an
// earlier recording is touched, none of the new one is left.
void TestCoreRecord::failedStartLeavesTheRunningRecording()
{
    QFETCH(QString, leftBehind);
    QFETCH(QString, why);
    const QString data = dir->path() + "/data/";
    QVERIFY(QDir().mkpath(data));
    if (!leftBehind.isEmpty()) {
        QFile old(data + leftBehind);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
    }
    fx->core.enableRecordRawEDF(true);
    const QString running = leftBehind.isEmpty() ? "again" : "running";
    QVERIFY(fx->core.startRecord(running, true));
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    const QStringList runningFiles = QDir(data).entryList(QDir::Files);

    QSignalSpy stopped(&fx->core, &DudedeCore::recordStopped);
    QVERIFY(!fx->core.startRecord("again", true));
    QVERIFY(fx->core.isRecording());
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(QDir(data).entryList(QDir::Files), runningFiles);
    if (!leftBehind.isEmpty())
        QCOMPARE(QFile(data + leftBehind).size(), qint64(7));
    QCOMPARE(fx->core.startFailure(), "Recording 'again' did not start: " + why);
    QCOMPARE(fx->core.failedStarts().size(), 1);
    QCOMPARE(fx->core.failedStarts().first().name, QStringLiteral("again"));
    QCOMPARE(fx->core.failedStarts().first().error, why);

    // The running recording goes on, and its log holds what happened.
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    QCOMPARE(fx->core.currentRecordDuration(), 2.0f);
    QString error;
    QString startFailure;
    const QStringList files = fx->core.stopRecord(&error, &startFailure);
    QVERIFY(error.isEmpty());
    QCOMPARE(startFailure, fx->core.startFailure());
    const QString base = QDir(data).canonicalPath() + '/' + running;
    QCOMPARE(files, (QStringList{base + ".edf", base + ".raw.bdf", base + ".log", base + ".kvd"}));
    const QList<LogLine> log = readLog(base + ".log");
    QCOMPARE(types(log).mid(10), (QStringList{"RECORD_START_FAILED", "StopRecord"}));
    QCOMPARE(log[10].value, "again: " + why);
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.lengthSamples(), 1000u);
    // Told once; a start that succeeds clears it.
    fx->core.stopRecord(&error, &startFailure);
    QVERIFY(startFailure.isEmpty());
    QVERIFY(!fx->core.startFailure().isEmpty());
    QVERIFY(fx->core.startRecord("later", false));
    QVERIFY(fx->core.startFailure().isEmpty());
    QCOMPARE(fx->core.failedStarts().size(), 1);
}

// The name was held, yet a file appeared before the start opened its own
// (another program): the start fails without touching it, and the signal
// file it had already made goes again.
void TestCoreRecord::startThatCannotOpenLeavesNothingBehind()
{
    const QString data = dir->path() + "/data/";
    QVERIFY(QDir().mkpath(data));
    const RecordingName name = RecordingName::reserve(data + "late");
    QVERIFY(name.isValid());
    QFile stranger(data + "late.raw.bdf");
    QVERIFY(stranger.open(QIODevice::WriteOnly));
    stranger.write("not ours");
    stranger.close();
    fx->core.enableRecordRawEDF(true);
    QString error;
    QVERIFY(!fx->core.startRecord(name, true, &error));
    // Named as clients name it, relative to the data folder.
    QVERIFY2(error.startsWith("cannot create late.raw.bdf: "), qPrintable(error));
    QVERIFY(!fx->core.isRecording());
    QCOMPARE(QDir(data).entryList(QDir::Files), QStringList{"late.raw.bdf"});
    QCOMPARE(QFile(data + "late.raw.bdf").size(), qint64(8));
    // Answered by its caller: nothing kept for later answers.
    QVERIFY(fx->core.startFailure().isEmpty());
    QVERIFY(fx->core.failedStarts().isEmpty());
}

void TestCoreRecord::pendingItemsReplayed()
{
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(now);
    QVERIFY(!fx->core.addLogItem("early", "Custom", t0));
    QCOMPARE(fx->core.addAnnotation("too early", -1, -1), -1);
    now += 3000;
    QCOMPARE(fx->core.addAnnotation("in time", -1, -1), -1);
    QCOMPARE(fx->core.pendingLogItems().size(), 3);
    now += 3000;
    QVERIFY(fx->core.startRecord("replay", false));
    QVERIFY(fx->core.pendingLogItems().isEmpty());
    const QList<LogLine> log = readLog(dir->path() + "/data/replay.log");
    QCOMPARE(types(log).mid(10), (QStringList{"Annotation"}));
    QCOMPARE(log.last().value, QStringLiteral("in time"));
    QCOMPARE(log.last().time, now);
}

void TestCoreRecord::logFieldsSanitised()
{
    QVERIFY(fx->core.startRecord("sanitised", false));
    QVERIFY(fx->core.addLogItem("a\tb\r\nc", "T\n1", QDateTime::fromMSecsSinceEpoch(42)));
    const QList<LogLine> log = readLog(dir->path() + "/data/sanitised.log");
    QCOMPARE(log.size(), 11);
    QCOMPARE(log.last().time, 42);
    QCOMPARE(log.last().type, QStringLiteral("T 1"));
    QCOMPARE(log.last().value, QStringLiteral("a b  c"));
}

void TestCoreRecord::annotations()
{
    QSignalSpy annotation(&fx->core, &DudedeCore::newAnnotation);
    QCOMPARE(fx->core.addAnnotation("before", -1, -1), -1);
    QCOMPARE(annotation.count(), 0);
    QVERIFY(fx->core.startRecord("notes", false));
    now += 2000;
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    const int t = fx->core.addAnnotation(QString::fromUtf8("Привет"), 1500, 0);
    QCOMPARE(t, 1500);
    QCOMPARE(annotation.count(), 1);
    QCOMPARE(annotation.first().at(0).toString(), QString::fromUtf8("Привет"));
    const QList<LogLine> log = readLog(dir->path() + "/data/notes.log");
    QCOMPARE(log.last().type, QStringLiteral("Annotation"));
    QCOMPARE(log.last().value, QString::fromUtf8("Привет"));
}

void TestCoreRecord::addedFiles()
{
    QVERIFY(!fx->core.addFileToRecord("notes.txt", "x"));
    QVERIFY(fx->core.startRecord("extra", false));
    QVERIFY(fx->core.addFileToRecord("notes.txt", "hello"));
    for (const char* bad : {"edf", "LOG", "raw.bdf", "kvd", "../x", "a/b", ""})
        QVERIFY2(!fx->core.addFileToRecord(QString::fromLatin1(bad), "x"), bad);
    QVERIFY(!fx->core.addFileToRecord("big.bin", QByteArray(DudedeCore::MaxAddedFileBytes + 1, 'x')));
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    const QStringList files = fx->core.stopRecord();
    const QString base = QDir(dir->path()).canonicalPath() + "/data/extra";
    QCOMPARE(files.last(), base + ".notes.txt");
    QVERIFY(fx->core.addFileToRecord("after.txt", "later"));
    QFile f(base + ".after.txt");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("later"));
    QCOMPARE(QDir(dir->path() + "/data").entryList(QDir::Files).size(), 4);
}

void TestCoreRecord::kvdHeaderAndRows()
{
    fx->core.startSpectrumCalculation(0.5f, 0.25f, 10.0f);
    QVERIFY(fx->core.startRecord("table", true));
    int rows = 0;
    for (int b = 0; b < 20; ++b) {
        now += 100;
        if (fx->core.addDataChannelWise({ramp(50), ramp(50, 3)}).hasSpectrum)
            ++rows;
    }
    QVERIFY(rows > 3);
    fx->core.pauseRecord();
    for (int b = 0; b < 10; ++b)
        fx->core.addDataChannelWise({ramp(50), ramp(50, 3)});
    fx->core.stopRecord();
    QFile f(dir->path() + "/data/table.kvd");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.first(),
             QByteArray("timestamp;alpha_O1;beta_O1;gamma_O1;delta_O1;theta_O1;spectrum_power_O1;"
                        "alpha_O2;beta_O2;gamma_O2;delta_O2;theta_O2;spectrum_power_O2;"
                        "meditation;meditation_thr_min;meditation_thr_max;concentration;"
                        "concentration_thr_min;concentration_thr_max;spectrum_power;Q_O1;Q_O2;"));
    QCOMPARE(lines.size() - 2, rows);
    const QList<QByteArray> first = lines.at(1).split(';');
    QCOMPARE(first.size(), 23);
    QVERIFY(first.at(0).toLongLong() > 1700000000000LL);
    QVERIFY(first.at(1).contains('.'));
}

void TestCoreRecord::kvdRowsHoldEachWindowsValues_data()
{
    QTest::addColumn<QList<QString>>("names");
    QTest::newRow("two names") << QList<QString>{"O1", "O2"};
    // Both channels write under one name: the second's values go to the
    // name's second set of columns.
    QTest::newRow("one name twice") << QList<QString>{"X", "X"};
}

// Every row of the derived-values table holds the values of its window, each
// in its own column: per channel the rhythm shares, power and quality, then
// the meditation index, over many rows of one recording.
void TestCoreRecord::kvdRowsHoldEachWindowsValues()
{
    QFETCH(QList<QString>, names);
    QVERIFY(fx->core.setMontageChannelNames(names));
    fx->core.startSpectrumCalculation(0.5f, 0.25f, 10.0f);
    QVERIFY(fx->core.startRecord("values", true));
    // Two channels of different spectra, so values in the other channel's
    // columns would show.
    const auto wave = [](int n, int period, float amplitude, qint64 from) {
        QList<float> out(n);
        for (int k = 0; k < n; ++k)
            out[k] = amplitude * float(std::sin(2.0 * M_PI * double(from + k) / period)) + float((from + k) % 7);
        return out;
    };
    QList<QList<double>> expected;
    qint64 sample = 0;
    for (int b = 0; b < 30; ++b) {
        now += 100;
        const DudedeDataResult r = fx->core.addDataChannelWise({wave(50, 6, 40.0f, sample), wave(50, 23, 3.0f, sample)});
        sample += 50;
        if (!r.hasSpectrum)
            continue;
        const QList<StandartRhythmSample> rhythms = fx->core.getLastStandartRhythms();
        const QList<int> quality = fx->core.getSignalQuality();
        QCOMPARE(rhythms.size(), 2);
        QList<double> row;
        for (const StandartRhythmSample& s : rhythms)
            row << s.alpha << s.beta << s.gamma << s.delta << s.theta << s.power;
        row << fx->core.getLastMetaIndexResult(0).average << quality.at(0) << quality.at(1);
        expected.append(row);
    }
    QVERIFY(expected.size() > 5);
    QVERIFY(expected.first().at(0) != expected.first().at(6));
    fx->core.stopRecord();

    QFile f(dir->path() + "/data/values.kvd");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    lines.removeAll(QByteArray());
    const QList<QByteArray> header = lines.takeFirst().split(';');
    QCOMPARE(lines.size(), expected.size());
    // The header names the second "X" channel's columns "alpha_X_2" and so on.
    QList<int> columns;
    for (int c = 0; c < 2; ++c)
        for (const char* base : {"alpha", "beta", "gamma", "delta", "theta", "spectrum_power"}) {
            QByteArray name = QByteArray(base) + '_' + names.at(c).toUtf8();
            if (c == 1 && names.at(0) == names.at(1))
                name += "_2";
            columns << int(header.indexOf(name));
        }
    columns << int(header.indexOf("meditation"));
    for (int c = 0; c < 2; ++c)
        columns << int(header.indexOf("Q_" + names.at(c).toUtf8()
                                      + (c == 1 && names.at(0) == names.at(1) ? "_2" : "")));
    QVERIFY(!columns.contains(-1));
    for (int r = 0; r < lines.size(); ++r) {
        const QList<QByteArray> fields = lines.at(r).split(';');
        for (int i = 0; i < columns.size(); ++i) {
            const double got = fields.value(columns.at(i)).toDouble();
            QVERIFY2(std::abs(got - expected.at(r).at(i)) <= 0.0101,
                     qPrintable(QString("row %1 column %2: %3, expected %4")
                                    .arg(r)
                                    .arg(QString::fromUtf8(header.at(columns.at(i))))
                                    .arg(got)
                                    .arg(expected.at(r).at(i))));
        }
    }
}

void TestCoreRecord::annotationsInTheFiles()
{
    // Given before the start: lands at onset 0 of the EDF+ file.
    QCOMPARE(fx->core.addAnnotation("early note", -1, -1), -1);
    now += 3000;
    fx->core.enableRecordRawEDF(true);
    QVERIFY(fx->core.startRecord("annotated", true));
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    // A filter change while recording is written into both EDF files.
    fx->core.setBSF(60, true);
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    const QStringList files = fx->core.stopRecord();
    QCOMPARE(files.at(1), dir->path() + "/data/annotated.raw.bdf");
    fx->core.setBSF(50, true);

    EDFReader edf(files.at(0));
    QVERIFY2(edf.open(), qPrintable(edf.errorString()));
    QCOMPARE(edf.lengthSamples(), 2000u);
    const QList<QString> texts = edf.getAnnotations().values();
    QVERIFY2(texts.contains("early note"), qPrintable(texts.join('|')));
    QVERIFY(texts.contains("LP:0.0;HP:0.0;BS:60.0;"));
    QCOMPARE(edf.getAnnotations().key("early note"), 0);

    EDFReader raw(files.at(1));
    QVERIFY2(raw.open(), qPrintable(raw.errorString()));
    QCOMPARE(raw.getChannelNames(), (QList<QString>{"O1", "O2"}));
    QVERIFY(raw.getAnnotations().values().contains("LP:0.0;HP:0.0;BS:60.0;"));
    QVERIFY(!raw.getAnnotations().values().contains("early note"));
    // The raw file keeps the unfiltered montage values (to its 24-bit step).
    const QList<double> values = raw.getChannelData(0, 1000, 3);
    QCOMPARE(values.size(), 3);
    for (int k = 0; k < 3; ++k)
        QVERIFY(std::abs(values[k] - k) < 0.05);
}

void TestCoreRecord::failedWriteEndsTheRecording()
{
    QVERIFY(fx->core.startRecord("full", false));
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    QCOMPARE(fx->core.currentRecordDuration(), 2.0f);
    const QString base = fx->core.lastRecordFileName();
    const QString edf = base + ".edf";
    const qint64 twoSeconds = QFileInfo(edf).size();
    QSignalSpy failed(&fx->core, &DudedeCore::recordFailed);
    QSignalSpy stopped(&fx->core, &DudedeCore::recordStopped);
    QSignalSpy recordingFlag(&fx->core, &DudedeCore::isRecordingChanged);
    {
        // The third second does not fit any more.
        FileSizeLimit limit(twoSeconds + 100);
        QVERIFY(limit.active);
        fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    }
    QCOMPARE(failed.count(), 1);
    const QString why = failed.first().first().toString();
    // The file named as clients name it (inside the data folder), and the system's reason.
    QCOMPARE(why, QStringLiteral("writing %1 failed: File too large").arg(QFileInfo(edf).fileName()));
    QCOMPARE(fx->core.startFailure(), QStringLiteral("Recording 'full' ended early: ") + why);
    QVERIFY(!fx->core.isRecording());
    QCOMPARE(recordingFlag.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.first().at(1).toFloat(), 2.0f);
    QCOMPARE(fx->core.currentRecordDuration(), 0.0f);
    QCOMPARE(fx->core.recordError(), why);
    // Later blocks are not written anywhere.
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    QCOMPARE(QFileInfo(edf).size(), twoSeconds);
    EDFReader reader(edf);
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.lengthSamples(), 1000u);
    // The log says why.
    const QList<LogLine> log = readLog(base + ".log");
    QCOMPARE(types(log).mid(10), (QStringList{"RECORD_ERROR", "StopRecord"}));
    QCOMPARE(log[10].value, why);
    // The next stop reports it with the files, once.
    QString error;
    const QStringList files = fx->core.stopRecord(&error);
    QCOMPARE(files, (QStringList{edf, base + ".log"}));
    QCOMPARE(error, why);
    QVERIFY(fx->core.stopRecord(&error).isEmpty());
    QVERIFY(error.isEmpty());
    QCOMPARE(stopped.count(), 1);
    // A new recording starts clean.
    QVERIFY(fx->core.startRecord("next", false));
    QVERIFY(fx->core.recordError().isEmpty());
}

void TestCoreRecord::heldRecordsReachTheDisk_data()
{
    QTest::addColumn<bool>("pause");
    QTest::newRow("no block follows") << false;
    QTest::newRow("a pause") << true;
}

// Twenty seconds in one block: the writer holds the records beyond the first eight back, and they
// reach the disk within the interval without another block, or at once when the recording pauses.
void TestCoreRecord::heldRecordsReachTheDisk()
{
    QFETCH(bool, pause);
    // The writer's clock stands still: the whole block falls into one interval.
    MonotonicClock::setSource([] { return qint64(1000000); });
    const auto restore = qScopeGuard([] { MonotonicClock::resetSource(); });
    QVERIFY(fx->core.startRecord("burst", false));
    fx->core.addDataChannelWise({ramp(10000), ramp(10000)});
    QCOMPARE(fx->core.currentRecordDuration(), 20.0f);
    const QString edf = fx->core.lastRecordFileName() + ".edf";
    QCOMPARE(countedRecords(edf), EDFWriter::DirectRecordsPerInterval);
    if (pause) {
        QVERIFY(fx->core.pauseRecord());
        QCOMPARE(countedRecords(edf), 20);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(countedRecords(edf), 20, 5000);
    }
    QVERIFY(fx->core.isRecording());
    QVERIFY(fx->core.recordError().isEmpty());
    QString error;
    fx->core.stopRecord(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    EDFReader reader(edf);
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.lengthSamples(), 10000u);
}

// The disk fills while records are held: the timed write fails part-way and ends the recording as a
// failed block write does, at the last whole second that reached the disk.
void TestCoreRecord::fullDiskFoundByTheTimedWrite()
{
    MonotonicClock::setSource([] { return qint64(1000000); });
    const auto restore = qScopeGuard([] { MonotonicClock::resetSource(); });
    QVERIFY(fx->core.startRecord("held-full", false));
    fx->core.addDataChannelWise({ramp(10000), ramp(10000)});
    const QString base = fx->core.lastRecordFileName();
    const QString edf = base + ".edf";
    const int counted = countedRecords(edf);
    QCOMPARE(counted, EDFWriter::DirectRecordsPerInterval);
    QSignalSpy failed(&fx->core, &DudedeCore::recordFailed);
    QSignalSpy stopped(&fx->core, &DudedeCore::recordStopped);
    {
        FileSizeLimit limit(QFileInfo(edf).size() + 2 * 2300 + 100);
        QVERIFY(limit.active);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    }
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("writing %1 failed: File too large").arg(QFileInfo(edf).fileName()));
    QVERIFY(!fx->core.isRecording());
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.first().at(1).toFloat(), float(counted + 2));
    QCOMPARE(countedRecords(edf), counted + 2);
    EDFReader reader(edf);
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.lengthSamples(), uint(500 * (counted + 2)));
    QCOMPARE(types(readLog(base + ".log")).mid(10), (QStringList{"RECORD_ERROR", "StopRecord"}));
}

// More annotations than the EDF+ file's records have room for: the one
// refused is said to be refused (not "no recording"), every annotation taken
// reaches the file, and every one that does not is marked in the event log.
void TestCoreRecord::annotationsTheFileCannotQueueAreMarked()
{
    QVERIFY(fx->core.startRecord("crowded", false));
    int queued = 0;
    while (fx->core.addAnnotation(QStringLiteral("m%1").arg(queued), -1, -1) >= 0)
        ++queued;
    // The first second's room, long before the writer's queue is full.
    QVERIFY2(queued > 10 && queued < EdfFileLibrary::MaxPendingAnnotations, qPrintable(QString::number(queued)));
    const AnnotationPlacement refused = fx->core.placeAnnotation("one too many", -1, -1);
    QVERIFY(!refused.inFile);
    QCOMPARE(refused.posMs, -1);
    QVERIFY2(refused.error.contains("takes no more annotations"), qPrintable(refused.error));
    QCOMPARE(fx->core.addAnnotation("and another", -1, -1), -1);
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    const QStringList files = fx->core.stopRecord();

    QSet<QString> inFile;
    for (const auto& a : fileAnnotations(files.at(0)))
        inFile.insert(a.first);
    QVERIFY(inFile.size() > 10);
    QStringList given;
    QMap<QString, int> marked;
    for (const LogLine& line : readLog(files.at(1))) {
        if (line.type == "Annotation")
            given.append(line.value);
        else if (line.type == "AnnotationNotInFile")
            ++marked[line.value.section(u' ', 2)];
    }
    QCOMPARE(given.size(), queued + 3);
    for (const QString& text : std::as_const(given))
        QVERIFY2(inFile.contains(text) != (marked.value(text) == 1), qPrintable(text));
    // Every one taken is there.
    for (int i = 0; i < queued; ++i)
        QVERIFY(inFile.contains(QStringLiteral("m%1").arg(i)));
}

// A stop that hands hundreds of annotations back to the event log (those it
// placed at the signal's end) writes them once the core is free again: the
// block pipeline and the readers do not wait for the log. The log is a pipe
// here, so its writer stands still until this test reads, and the test looks
// at the core's lock meanwhile.
void TestCoreRecord::stopWritesHandedBackAnnotationsWithoutTheLock()
{
    QVERIFY(fx->core.startRecord("handback", false));
    // 40.5 s: the room of 40 records, and markers in the unfinished second.
    for (int i = 0; i < 81; ++i)
        fx->core.addDataChannelWise({ramp(250), ramp(250)});
    const int count = 200;
    for (int i = 0; i < count; ++i)
        QVERIFY(fx->core.addAnnotation(QStringLiteral("late %1").arg(i), 40500, -1) >= 0);
    const QByteArray log = QFile::encodeName(fx->core.lastRecordFileName() + ".log");
    QVERIFY(QFile::remove(QString::fromLocal8Bit(log)));
    QCOMPARE(::mkfifo(log.constData(), 0600), 0);

    SpinWaitMutex* mutex = CoreTestAccess::dataMutex(fx->core);
    std::atomic<int> lockFreeWhileWriting{-1};
    std::atomic<bool> stopped{false};
    std::atomic<bool> readerDone{false};
    QByteArray received;
    std::thread reader([&] {
        while (!stopped) {
            const int fd = ::open(log.constData(), O_RDONLY); // waits for the next writer
            if (fd < 0)
                break;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                received.append(buffer, n);
                // The writer is inside its write, or waits for this reader to open the log again.
                if (lockFreeWhileWriting < 0 && received.contains("AnnotationAtSignalEnd")) {
                    const bool free = mutex->tryLock();
                    if (free)
                        mutex->unlock();
                    lockFreeWhileWriting = free ? 1 : 0;
                }
            }
            ::close(fd);
        }
        readerDone = true;
    });
    const QStringList files = fx->core.stopRecord();
    stopped = true;
    // The reader may wait for a writer that never comes: one that writes nothing frees it.
    while (!readerDone) {
        const int fd = ::open(log.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::yield();
    }
    reader.join();
    QVERIFY(files.contains(QString::fromLocal8Bit(log)));
    QCOMPARE(received.count("AnnotationAtSignalEnd"), count);
    QVERIFY(!received.contains("AnnotationNotInFile"));
    QVERIFY(received.contains("\tAnnotationAtSignalEnd\thandback.edf 40500ms late 199\r\n"));
    QCOMPARE(lockFreeWhileWriting.load(), 1);
}

// An annotation's text has a limit whether a recording runs or not: a refused
// one is neither logged nor kept for the next recording.
void TestCoreRecord::annotationTextIsBounded()
{
    const QString longest(EventLog::MaxAnnotationTextBytes, u'x');
    const QString tooLong = longest + u'x';
    AnnotationPlacement refused = fx->core.placeAnnotation(tooLong, -1, -1);
    QVERIFY(!refused.inFile);
    QVERIFY2(refused.error.contains(QString::number(EventLog::MaxAnnotationTextBytes)), qPrintable(refused.error));
    QVERIFY(fx->core.pendingLogItems().isEmpty());
    QCOMPARE(fx->core.placeAnnotation(longest, -1, -1).error,
             QStringLiteral("Record has not been started: the annotation waits for the next recording"));
    QCOMPARE(fx->core.pendingLogItems().size(), 1);

    QVERIFY(fx->core.startRecord("bounded", false));
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    // Two-byte characters count twice.
    refused = fx->core.placeAnnotation(QString(EventLog::MaxAnnotationTextBytes / 2 + 1, QChar(0x00E9)), -1, -1);
    QVERIFY(!refused.inFile);
    QVERIFY(refused.error.startsWith("The annotation text is too long"));
    QVERIFY(fx->core.placeAnnotation(longest, -1, -1).inFile);
    const QStringList files = fx->core.stopRecord();
    QStringList texts;
    for (const LogLine& line : readLog(files.at(1)))
        if (line.type == "Annotation")
            texts.append(line.value);
    QCOMPARE(texts, (QStringList{longest, longest}));
}

void TestCoreRecord::positionsOutsideTheRecordingRefused_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("placed"); // -1: refused
    // 2.5 s recorded.
    QTest::newRow("now") << -1 << 2500;
    QTest::newRow("the start") << 0 << 0;
    QTest::newRow("a key pressed 400 ms before") << 2100 << 2100;
    QTest::newRow("a page clock a little ahead") << 2500 + RecordingControl::PosToleranceMs
                                                  << 2500 + RecordingControl::PosToleranceMs;
    QTest::newRow("past the tolerance") << 2501 + RecordingControl::PosToleranceMs << -1;
    QTest::newRow("far ahead") << 3600000 << -1;
}

// A client's position is ms of recording time, the time currentRecordDuration
// gives: one inside the recording is placed there, one beyond it refused.
void TestCoreRecord::positionsOutsideTheRecordingRefused()
{
    QFETCH(int, pos);
    QFETCH(int, placed);
    QVERIFY(fx->core.startRecord("positions", false));
    fx->core.addDataChannelWise({ramp(1250), ramp(1250)});
    QCOMPARE(fx->core.currentRecordDuration(), 2.5f);
    const AnnotationPlacement p = fx->core.placeAnnotation("key", pos, -1);
    QCOMPARE(p.posMs, placed);
    QCOMPARE(p.inFile, placed >= 0);
    QVERIFY(!p.paused);
    if (placed < 0)
        QVERIFY2(p.error.contains("beyond the recording"), qPrintable(p.error));
    else
        QVERIFY(p.error.isEmpty());
    // The recording goes on to where a position ahead lies; a refused one is not logged.
    fx->core.addDataChannelWise({ramp(1000), ramp(1000)});
    const QStringList files = fx->core.stopRecord();
    const QList<QPair<QString, qint64>> annotations = fileAnnotations(files.at(0));
    QCOMPARE(annotations.size(), placed >= 0 ? 1 : 0);
    if (placed >= 0)
        QCOMPARE(annotations.first().second, qint64(placed));
    QCOMPARE(types(readLog(files.at(1))).count("Annotation"), placed >= 0 ? 1 : 0);
}

// While paused the recording's time stands at the pause point, as
// currentRecordDuration says: a marker for the pause goes there and says so.
// Markers past the last whole second (after the pause, then the stop) lie at
// the signal's end in the file, so readers keep them all; the log keeps their
// true onsets.
void TestCoreRecord::markersWhilePausedAndPastTheLastSecond()
{
    QVERIFY(fx->core.startRecord("markers", false));
    fx->core.addDataChannelWise({ramp(1250), ramp(1250)});
    QVERIFY(fx->core.pauseRecord());
    now += 5000;
    fx->core.addDataChannelWise({ramp(500), ramp(500)});
    QCOMPARE(fx->core.currentRecordDuration(), 2.5f);

    AnnotationPlacement p = fx->core.placeAnnotation("during the pause", -1, -1);
    QVERIFY(p.paused);
    QVERIFY(p.inFile);
    QCOMPARE(p.posMs, 2500);
    p = fx->core.placeAnnotation("page clock ran on", 6000, -1);
    QVERIFY(p.paused);
    QCOMPARE(p.posMs, 2500);
    p = fx->core.placeAnnotation("before the pause", 2200, 100);
    QVERIFY(!p.paused);
    QCOMPARE(p.posMs, 2200);
    p = fx->core.placeAnnotation("whole second", 1500, -1);
    QVERIFY(!p.paused);
    QCOMPARE(p.posMs, 1500);
    const QStringList files = fx->core.stopRecord();

    // Two whole seconds: the last sample at 1998 ms.
    QMap<QString, qint64> onsets;
    for (const auto& a : fileAnnotations(files.at(0)))
        onsets.insert(a.first, a.second);
    QCOMPARE(onsets.value("whole second", -1), 1500);
    for (const char* text : {"during the pause", "page clock ran on", "before the pause"})
        QCOMPARE(onsets.value(text, -1), 1998);
    QStringList atEnd;
    for (const LogLine& line : readLog(files.at(1)))
        if (line.type == "AnnotationAtSignalEnd")
            atEnd.append(line.value);
    QCOMPARE(atEnd, (QStringList{"markers.edf 2200ms before the pause", "markers.edf 2500ms during the pause",
                                 "markers.edf 2500ms page clock ran on"}));

    if (!mneAvailable())
        QSKIP("/usr/bin/python3 has no mne");
    const QJsonArray mne = mneAnnotations(files.at(0));
    QCOMPARE(mne.size(), 4);
    for (const QJsonValue& a : mne)
        QVERIFY(a.toObject().value("onset").toDouble() < 2.0);
}

QTEST_GUILESS_MAIN(TestCoreRecord)
#include "tst_corerecord.moc"
