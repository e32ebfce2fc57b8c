#include "coretesthelpers.h"

#include "confinedfolder.h"
#include "crashedrecordings.h"
#include "edffilelibrary.h"
#include "edflibbridge.h"
#include "edfwriter.h"
#include "recordingjournal.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>

#include <unistd.h>

// A recording killed at any of its writes (the journal's, the signal files' header, records and
// counts, and the close's) leaves, once the program starts again, only signal files that EDFlib and
// MNE open, each counting exactly the whole records it holds: the program's own files are settled
// from its journal before anything offers them.
//
// The killed process is this test binary started again with KV_CRASH_FOLDER set: it records a few
// records and a half through a core, as the program does, and ends itself (_exit, as a SIGKILL
// leaves it: no destructor, no close) just before its KV_CRASH_AT-th change of a file, or (with
// KV_CRASH_IN_FIRST_RECORD set) within its first record.
//
// The settling runs at every listing, on any thread and in any copy of the program, beside the
// starts: a start answered true never fails for it.

namespace {

constexpr int KilledExit = 9;

std::atomic<int> changesSeen{0};
int killAt = 0;

void countChange()
{
    if (changesSeen.fetch_add(1) + 1 == killAt)
        ::_exit(KilledExit);
}

// A two-channel headset at `rate` that records into `folder` (EDF+ and raw BDF+).
bool startRecordingHeadset(CoreFixture& fx, const QString& folder, float rate)
{
    fx.nextRate = rate;
    fx.core.setDataFolder(folder);
    fx.core.setFilters(0, 0, 0, 0);
    fx.core.enableRecordRawEDF(true);
    fx.core.enableRecordKVD(false);
    if (!fx.startHeadset("KV2 (AB12)", 2))
        return false;
    CoreTestAccess::setFrequency(fx.core, rate);
    return true;
}

// The child: a short recording (EDF+ and raw BDF+, two markers), stopped cleanly unless killed.
int recordChild(const QString& folder, float rate, int at)
{
    CoreFixture fx;
    if (!startRecordingHeadset(fx, folder, rate))
        return 2;
    killAt = at;
    EdfFileLibrary::setFileChangeObserver(countChange);
    if (!fx.core.startRecord(QStringLiteral("crash"), true))
        return 2;
    const int perRecord = EDFWriter::recordLayoutFor(rate).samples;
    const int total = perRecord * 7 / 2;
    for (int done = 0; done < total; done += 32) {
        const int n = std::min(32, total - done);
        fx.core.addDataChannelWise({ramp(n, float(done)), ramp(n, float(-done))});
        if (done == 0)
            fx.core.addAnnotation(QStringLiteral("early"), 500, -1);
    }
    // Past the whole records: placed at the last sample when the file closes.
    fx.core.addAnnotation(QStringLiteral("late"), -1, -1);
    fx.core.stopRecord();
    EdfFileLibrary::setFileChangeObserver(nullptr);
    std::printf("changes %d\n", changesSeen.load());
    std::fflush(stdout);
    return 0;
}

// The child killed within its first record: its signal files hold their header alone, its event
// log the lines of the start.
int killedInFirstRecordChild(const QString& folder, float rate)
{
    CoreFixture fx;
    if (!startRecordingHeadset(fx, folder, rate) || !fx.core.startRecord(QStringLiteral("crash"), true))
        return 2;
    const int half = EDFWriter::recordLayoutFor(rate).samples / 2;
    fx.core.addDataChannelWise({ramp(half, 0.0f), ramp(half, 0.0f)});
    ::_exit(KilledExit);
}

// A listing of the data folder (the program's, another copy's) at a seam of a start, never from
// within itself.
QString listedFolder;
int listings = 0;
bool listing = false;

void listBeside()
{
    if (listing)
        return;
    listing = true;
    ++listings;
    CrashedRecordings::settle(listedFolder);
    listing = false;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

struct HeaderState
{
    qint64 size = 0;
    qint64 counted = -1;
    qint64 whole = 0;
    bool sound = false; // counts exactly the whole records it holds, and holds one at least
};

// What a signal file holds, read here by hand: the count in its header against its records.
HeaderState headerState(const QString& path)
{
    HeaderState state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return state;
    state.size = file.size();
    const QByteArray header = file.read(256);
    if (header.size() < 256)
        return state;
    const int signalCount = header.mid(252, 4).trimmed().toInt();
    const qint64 headerBytes = 256 * (signalCount + 1);
    state.counted = header.mid(236, 8).trimmed().toLongLong();
    const QByteArray rest = file.read(headerBytes - 256);
    if (signalCount < 1 || rest.size() != headerBytes - 256)
        return state;
    qint64 samples = 0;
    for (int i = 0; i < signalCount; ++i)
        samples += rest.mid(signalCount * 216 + i * 8, 8).trimmed().toLongLong();
    const qint64 record = samples * (path.endsWith(QLatin1String(".bdf")) ? 3 : 2);
    if (record <= 0 || state.size < headerBytes)
        return state;
    state.whole = (state.size - headerBytes) / record;
    state.sound = state.whole > 0 && state.counted == state.whole && state.size == headerBytes + state.whole * record;
    return state;
}

// The seconds of signal MNE reads in each file, in one run of python; empty when MNE is not installed.
QMap<QString, double> mneSeconds(const QStringList& paths, QString* refused)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"),
                  QStringLiteral("import json, sys\n"
                                 "try:\n import mne\nexcept ImportError:\n sys.exit(3)\n"
                                 "out = {}\n"
                                 "for p in sys.argv[1:]:\n"
                                 " try:\n"
                                 "  r = (mne.io.read_raw_bdf if p.endswith('.bdf') else mne.io.read_raw_edf)"
                                 "(p, preload=True, verbose='error')\n"
                                 "  out[p] = r.n_times / r.info['sfreq']\n"
                                 " except Exception as e:\n"
                                 "  out[p] = str(e)\n"
                                 "print(json.dumps(out))\n")}
                     + paths);
    python.waitForFinished(300000);
    QMap<QString, double> counts;
    if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 3)
        return counts;
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *refused = QStringLiteral("python: ") + QString::fromUtf8(python.readAllStandardError());
        return counts;
    }
    const QJsonObject out = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (it.value().isString())
            *refused += it.key() + QStringLiteral(": ") + it.value().toString() + u'\n';
        else
            counts.insert(it.key(), it.value().toDouble());
    }
    return counts;
}

} // namespace

class TestCoreCrash : public QObject
{
    Q_OBJECT
private:
    // Runs the child in `folder`, killed at its change `at` (0: never); its exit code, -1 when it
    // did not end.
    static int runChild(const QString& folder, float rate, int at, QByteArray* out = nullptr)
    {
        return runChildWith({{QStringLiteral("KV_CRASH_FOLDER"), folder},
                             {QStringLiteral("KV_CRASH_RATE"), QString::number(double(rate), 'g', 9)},
                             {QStringLiteral("KV_CRASH_AT"), QString::number(at)}},
                            out);
    }
    // Runs the child in `folder`, killed within its first record.
    static int runChildKilledInFirstRecord(const QString& folder, float rate)
    {
        return runChildWith({{QStringLiteral("KV_CRASH_FOLDER"), folder},
                             {QStringLiteral("KV_CRASH_RATE"), QString::number(double(rate), 'g', 9)},
                             {QStringLiteral("KV_CRASH_IN_FIRST_RECORD"), QStringLiteral("1")}});
    }
    static int runChildWith(const QList<QPair<QString, QString>>& settings, QByteArray* out = nullptr)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : settings)
            env.insert(name, value);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            return -1;
        }
        if (out)
            *out = child.readAllStandardOutput();
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

private slots:
    void killedAtEveryWriteLeavesFilesEveryReaderOpens_data()
    {
        QTest::addColumn<float>("rate");
        QTest::newRow("256 Hz, records of 1 s") << 256.0f;
        QTest::newRow("1000/7 Hz, records of 0.994 s") << float(1000.0 / 7.0);
    }

    void killedAtEveryWriteLeavesFilesEveryReaderOpens()
    {
        QFETCH(float, rate);
        QVERIFY(EdflibBridge::available());
        QTemporaryDir dir;
        QByteArray out;
        QCOMPARE(runChild(dir.filePath("clean/"), rate, 0, &out), 0);
        const int changes = out.trimmed().mid(8).toInt();
        QVERIFY2(changes > 10, out.constData());
        // Both signal files are made, so kills fall between them and the log too.
        QVERIFY(QFile::exists(dir.filePath("clean/crash.raw.bdf")));

        int unsoundBeforeSettling = 0;
        QStringList offered;
        QMap<QString, double> expectedSeconds;
        const double recordSeconds = EDFWriter::recordLayoutFor(rate).seconds();
        for (int at = 1; at <= changes; ++at) {
            const QString folder = dir.filePath(QStringLiteral("at%1/").arg(at));
            QCOMPARE(runChild(folder, rate, at), KilledExit);
            const QStringList before = QDir(folder).entryList({"*.edf", "*.bdf"}, QDir::Files);
            QMap<QString, HeaderState> statesBefore;
            for (const QString& name : before) {
                statesBefore.insert(name, headerState(folder + name));
                unsoundBeforeSettling += statesBefore.value(name).sound ? 0 : 1;
            }

            // As the program does when it starts again in that folder.
            CrashedRecordings::settle(folder);

            const QDir data(folder);
            QVERIFY2(!data.exists(RecordingJournal::folderName()), qPrintable(folder));
            QCOMPARE(data.entryList({".kv-*"}, QDir::Files | QDir::Hidden), QStringList());
            for (const QString& name : data.entryList({"*.edf", "*.bdf"}, QDir::Files)) {
                const QString path = folder + name;
                const HeaderState state = headerState(path);
                QVERIFY2(state.sound, qPrintable(QStringLiteral("write %1: %2 counts %3 of %4 bytes")
                                                     .arg(at)
                                                     .arg(name)
                                                     .arg(state.counted)
                                                     .arg(state.size)));
                const EdflibBridge::FileInfo edflib = EdflibBridge::read(path);
                QVERIFY2(edflib.result == 0,
                         qPrintable(QStringLiteral("write %1: EDFlib refuses %2 (%3)").arg(at).arg(name).arg(edflib.result)));
                QCOMPARE(edflib.records, state.whole);
                offered.append(path);
                expectedSeconds.insert(path, double(state.whole) * recordSeconds);
            }
            // Every signal file removed or repaired is named in the recording's own log.
            const QByteArray log = readAll(folder + "crash.log");
            for (auto it = statesBefore.cbegin(); it != statesBefore.cend(); ++it) {
                const HeaderState after = headerState(folder + it.key());
                QByteArray said;
                if (!QFile::exists(folder + it.key()))
                    said = "\tEMPTY_SIGNAL_REMOVED\t" + it.key().toUtf8() + " held no record";
                else if (after.size != it->size || after.counted != it->counted)
                    said = "\tSIGNAL_FILE_REPAIRED\t" + it.key().toUtf8() + " was left open";
                QVERIFY2(said.isEmpty() || log.contains(said),
                         qPrintable(QStringLiteral("write %1: the log does not say \"%2\":\n%3")
                                        .arg(at)
                                        .arg(QString::fromUtf8(said), QString::fromUtf8(log))));
            }
        }
        // The kills fell between a record and its count, and before any record: the states that
        // readers refuse, which the settling mends.
        QVERIFY2(unsoundBeforeSettling > 0, "no kill left an unsound file to settle");

        QString refused;
        const QMap<QString, double> mne = mneSeconds(offered, &refused);
        if (mne.isEmpty() && refused.isEmpty())
            QSKIP("MNE is not installed: EDFlib's reading was checked");
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        for (const QString& path : offered)
            QVERIFY2(qAbs(mne.value(path, -1) - expectedSeconds.value(path)) < 1e-6,
                     qPrintable(QStringLiteral("%1: MNE reads %2 s").arg(path).arg(mne.value(path, -1))));
    }

    void crashLogPutThereSinceIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("since"); // what became of crash.log while the program was down
        QTest::newRow("replaced by the user's file") << "replaced";
        QTest::newRow("a file renamed over it, as an upload does") << "renamed over";
        QTest::newRow("the program's own, left in place") << "";
    }

    // The settling says what it removed in the recording's own event log, and in no file the user
    // (or another program) put at that name since.
    void crashLogPutThereSinceIsLeftAsItIs()
    {
        QFETCH(QString, since);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/"));
        QCOMPARE(runChildKilledInFirstRecord(folder, 256.0f), KilledExit);
        const QString log = folder + QStringLiteral("crash.log");
        QCOMPARE(headerState(folder + QStringLiteral("crash.edf")).whole, 0);
        QVERIFY(QFile::exists(log));
        const QByteArray users = "the user's own notes, put here since the crash\n";
        if (since == "replaced") {
            QVERIFY(QFile::remove(log));
            QVERIFY(writeAll(log, users));
        } else if (since == "renamed over") {
            QVERIFY(writeAll(log + QStringLiteral(".new"), users));
            QVERIFY(::rename(QFile::encodeName(log + QStringLiteral(".new")).constData(), QFile::encodeName(log).constData())
                    == 0);
        }
        const QByteArray before = readAll(log);

        CrashedRecordings::settle(folder);

        for (const char* gone : {"crash.edf", "crash.raw.bdf"})
            QVERIFY2(!QFile::exists(folder + QLatin1String(gone)), gone);
        QVERIFY(!QDir(folder).exists(RecordingJournal::folderName()));
        const QByteArray after = readAll(log);
        if (since.isEmpty()) {
            QVERIFY(after.startsWith(before));
            QVERIFY2(after.mid(before.size()).contains("\tEMPTY_SIGNAL_REMOVED\tcrash.edf held no record"),
                     after.constData());
        } else {
            QCOMPARE(after, users);
        }
    }

    void startBesideListingsKeepsItsEntry_data()
    {
        QTest::addColumn<bool>("whileFolderMade");
        QTest::newRow("a listing as the journal's folder is made") << true;
        QTest::newRow("a listing before the entry is made") << false;
    }

    // A start (answered true, whether posted or not) never fails because a listing found the
    // journal's folder empty while the start was making its entry there.
    void startBesideListingsKeepsItsEntry()
    {
        QFETCH(bool, whileFolderMade);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/"));
        CoreFixture fx;
        QVERIFY(startRecordingHeadset(fx, folder, 256.0f));
        listedFolder = folder;
        listings = 0;
        if (whileFolderMade)
            ConfinedFolder::setFolderMadeObserver(listBeside);
        else
            EdfFileLibrary::setFileChangeObserver(listBeside);
        const bool started = fx.core.startRecord(QStringLiteral("beside"), true);
        ConfinedFolder::setFolderMadeObserver(nullptr);
        EdfFileLibrary::setFileChangeObserver(nullptr);
        QVERIFY(listings > 0);
        QVERIFY2(started, qPrintable(fx.core.startFailure()));
        QVERIFY(fx.core.isRecording());

        // Its entry stays, held: a listing now leaves it, and the recording's files.
        CrashedRecordings::settle(folder);
        const QDir journal(folder + RecordingJournal::folderName());
        QCOMPARE(journal.entryList(QDir::Files | QDir::Hidden).size(), 1);
        QVERIFY(QFile::exists(folder + QStringLiteral("beside.edf")));
        fx.core.stopRecord();
        QVERIFY(!journal.exists());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = qEnvironmentVariable("KV_CRASH_FOLDER");
    if (!folder.isEmpty() && qEnvironmentVariableIsSet("KV_CRASH_IN_FIRST_RECORD"))
        return killedInFirstRecordChild(folder, qEnvironmentVariable("KV_CRASH_RATE").toFloat());
    if (!folder.isEmpty())
        return recordChild(folder, qEnvironmentVariable("KV_CRASH_RATE").toFloat(),
                           qEnvironmentVariableIntValue("KV_CRASH_AT"));
    TestCoreCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_corecrash.moc"
