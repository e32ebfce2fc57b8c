// The recording and file commands on real cores running the signal generator:
// a whole record cycle whose returned files our reader and EDFlib open, the
// "records" actions inside the data folder, the identity items of event logs,
// recordings whose device is lost or whose write fails, and the bound on the
// file data of one reply.
#include "filesizelimit.h"
#include "abstractdevice.h"
#include "dudedecore.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "fakeapplicationcontext.h"
#include "fakeclock.h"
#include "kelvoradataserver.h"
#include "virtualdevicessettings.h"

#include "recordingnames.h"
#include "confinedfolder.h"
#include "edffilelibrary.h"
#include "recordingjournal.h"

#include "commands/records/existingfiles.h"
#include "commands/records/recordfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <edflib.h>

#include <csignal>
#include <memory>
#include <optional>
#include <unistd.h>
#include <sys/resource.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString compact(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

// The files of a "stoprecord" reply by type, decoded.
QMap<QString, QByteArray> filesByType(const QJsonObject& reply)
{
    QMap<QString, QByteArray> out;
    for (const QJsonValue& entry : reply.value("files").toArray())
        out.insert(entry["type"].toString(), QByteArray::fromBase64(entry["data"].toString().toLatin1()));
    return out;
}

// The fixed part of an EDF+ (or BDF+) header with the given record count and duration
// fields, followed by signal headers the listing never reads and a few bytes of data
// (a file of the header alone is an empty signal file the listing removes).
QByteArray fixedHeader(const QByteArray& records, const QByteArray& duration, bool bdf = false)
{
    QByteArray h = bdf ? QByteArray("\xff" "BIOSEMI") : QByteArray("0       ");
    h += QByteArray("X X X X").leftJustified(80, ' ');
    h += QByteArray("Startdate 05-MAR-2024 X X X").leftJustified(80, ' ');
    h += "05.03.2410.20.30";
    h += QByteArray("768").leftJustified(8, ' ');
    h += QByteArray(bdf ? "BDF+C" : "EDF+C").leftJustified(44, ' ');
    h += records.leftJustified(8, ' ');
    h += duration.leftJustified(8, ' ');
    h += QByteArray("2").leftJustified(4, ' ');
    return h + QByteArray(512, ' ') + QByteArray(16, '\0');
}

// The listing's entry of one recording.
QJsonObject listedEntry(const QJsonObject& reply, const QString& path)
{
    for (const QJsonValue& entry : reply.value("files").toArray()) {
        if (entry["path"].toString() == path)
            return entry.toObject();
    }
    return {};
}

QStringList typesOf(const QJsonObject& reply)
{
    QStringList out;
    for (const QJsonValue& entry : reply.value("files").toArray())
        out.append(entry["type"].toString());
    return out;
}

// Each annotation's text and onset in ms, as the opened file holds them.
QMap<QString, qint64> annotationOnsetsMs(EDFReader& reader)
{
    QList<EdfFileLibrary::edf_annotation_struct> list;
    reader.getAnnotationList(list);
    QMap<QString, qint64> onsets;
    for (const auto& a : list)
        onsets.insert(QString::fromUtf8(a.annotation), a.onset / 10000);
    return onsets;
}

} // namespace

class TestRecordCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void recordCycleGivesFilesOurReaderAndEdflibOpen();
    void recordingRefusals_data();
    void recordingRefusals();
    void startRecordNamesStayInsideTheDataFolder_data();
    void startRecordNamesStayInsideTheDataFolder();
    void startRecordRefusesATakenName_data();
    void startRecordRefusesATakenName();
    void addFileToRecordForms_data();
    void addFileToRecordForms();
    void recordingFilesStayInsideWhenTheirFolderIsSwapped();
    void stopAfterTheDataFolderMovedSaysWhatHappened_data();
    void stopAfterTheDataFolderMovedSaysWhatHappened();
    void recordingWhoseDeviceIsLostStaysControllable();
    void failedWriteIsReportedByStopRecord_data();
    void failedWriteIsReportedByStopRecord();
    void recordingShorterThanASecondHasNoSignal();
    void stopRecordLeavesOutWhatPassesTheReplyBound();
    void clientTextsAreBounded_data();
    void clientTextsAreBounded();
    void annotationQueueFullIsSaid();
    void markerAnswersSayWhereTheyWent();
    void markerMeantForARecordingGoesIntoItOrNone_data();
    void markerMeantForARecordingGoesIntoItOrNone();
    void markerPositionsAreReadAsNumbers_data();
    void markerPositionsAreReadAsNumbers();
    void markerFloodAnswersOnlyWhatTheFileTakes();

    void recordsActions_data();
    void recordsActions();
    void recordsReachTheRawRecording();
    void recordsListTheSignalEachFileHolds_data();
    void recordsListTheSignalEachFileHolds();
    void recordsListTheSignalOfARecordingMade();
    void listingMarksTheRecordingThatRuns();
    void listingSettlesOnlyTheProgramsOwnCrashLeftovers();
    void listingOfAnUnreadableDataFolderSaysWhy();
    void recordsNeverReachIntoTheJournal();
    void recordsSetWritesWholeFilesOnly();
    void runningRecordingIsNeitherOverwrittenNorDeleted();
    void heldNamesAreMatchedWhole();
    void recordsGetRefusesRepliesPastTheBound();
    void userRecordsFromEventLogs();
    void existingFilesStaysInItsStore_data();
    void existingFilesStaysInItsStore();

private:
    QJsonObject call(const QJsonObject& message, const QByteArray& body = {});
    QJsonObject call(const QString& command, QJsonObject args = {})
    {
        args.insert("command", command);
        return call(args);
    }
    // Starts a recording at once under `name`; its files' base path.
    QString startRecording(const QString& name);
    QString data(const QString& name) const { return context->dataFolder() + name; }

    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
    DudedeCore* core = nullptr;
    QTemporaryDir* outside = nullptr;
};

void TestRecordCommands::init()
{
    outside = new QTemporaryDir;
    context = new FakeApplicationContext(1, true);
    QVERIFY(context->isValid());
    server = new KelvoraDataServer(context, 0, 0, QString());
    core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
}

void TestRecordCommands::cleanup()
{
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
    delete outside;
    outside = nullptr;
}

QJsonObject TestRecordCommands::call(const QJsonObject& message, const QByteArray& body)
{
    return server->processAnyMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)),
                                     body);
}

QString TestRecordCommands::startRecording(const QString& name)
{
    const QJsonObject reply = call("startrecord", {{"path", name}, {"noinvoke", ""}});
    if (reply.value("result") != QJsonValue(true))
        qWarning() << reply;
    return core->lastRecordFileName();
}

void TestRecordCommands::recordCycleGivesFilesOurReaderAndEdflibOpen()
{
    // Posted like the front end does it; the answer comes before the start.
    QJsonObject reply = call("startrecord", {{"path", "cycle"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->isRecording(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);

    reply = call("addedfannotation", {{"text", "eyes closed"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY(reply.value("pos").toInt() >= 0);
    QVERIFY(!reply.contains("pos_ms") && !reply.contains("dur"));
    reply = call("addedfannotation", {{"text", "marked"}, {"pos", "500"}, {"duration", "250"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("pos_ms"), QJsonValue(500));
    QCOMPARE(reply.value("dur"), QJsonValue(250));
    QCOMPARE(reply.value("pos"), QJsonValue(500));

    QCOMPARE(call("addlogitem", {{"text", "Alice"}, {"type", "User"}}).value("result"), QJsonValue(true));
    QCOMPARE(call("addfiletorecord", {{"extension", "notes.txt"}, {"body", "first note"}}).value("result"),
             QJsonValue(true));
    QCOMPARE(call("addfiletorecord", {{"extension", "bin"}, {"body", QString::fromLatin1(QByteArray("\x01\x02\xff").toBase64())},
                                      {"format", "base64"}})
                 .value("result"),
             QJsonValue(true));

    // Samples between the annotation and the pause: our reader keeps one
    // annotation per onset, and the continue annotation would share it.
    const float annotated = core->currentRecordDuration();
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= annotated + 1.0f, 15000);
    QCOMPARE(call("pauserecord").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->isRecordPaused(), 10000);
    QCOMPARE(call("continuerecord").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(!core->isRecordPaused(), 10000);
    const float before = core->currentRecordDuration();
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= before + 1.0f, 15000);

    reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY2(!reply.contains("error"), qPrintable(reply.value("error").toString()));
    QCOMPARE(reply.value("baseName"), QJsonValue("cycle"));
    QCOMPARE(typesOf(reply), (QStringList{"edf", "log", "kvd", "txt", "bin"}));
    QVERIFY(!core->isRecording());

    const QMap<QString, QByteArray> files = filesByType(reply);
    QCOMPARE(files.value("txt"), QByteArray("first note"));
    QCOMPARE(files.value("bin"), QByteArray("\x01\x02\xff"));
    // What travelled is what the core wrote.
    QCOMPARE(files.value("edf"), readFile(data("cycle.edf")));

    // The returned EDF, written out elsewhere, opens in our reader...
    QTemporaryDir copies;
    const QString edfPath = copies.filePath("returned.edf");
    QVERIFY(writeFile(edfPath, files.value("edf")));
    EDFReader reader(edfPath);
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.getChannelNames(), (QList<QString>{"O1", "O2"}));
    QCOMPARE(reader.samplingRate(), 250.0f);
    QVERIFY(reader.lengthSamples() >= 500);
    // What went in, as the file counts it: whole records of one second.
    QCOMPARE(reply.value("signalSeconds").toDouble(), reader.getSeconds());
    QCOMPARE(reply.value("written").toString(),
             QStringLiteral("%1 s of signal went into cycle.edf, in records of 1 s; the samples after the last "
                            "whole record (less than 1 s) were not written")
                 .arg(QString::number(reader.getSeconds(), 'g', 15)));
    const QList<QString> annotations = reader.getAnnotations().values();
    QVERIFY2(annotations.contains("eyes closed"), qPrintable(QStringList(annotations).join('|')));
    QVERIFY(annotations.contains("marked"));

    // ... and in EDFlib.
    edf_hdr_struct hdr{};
    QCOMPARE(edfopen_file_readonly(QFile::encodeName(edfPath).constData(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS), 0);
    QCOMPARE(hdr.filetype, EDFLIB_FILETYPE_EDFPLUS);
    QCOMPARE(hdr.edfsignals, 2);
    QCOMPARE(QString::fromLatin1(hdr.signalparam[0].label).trimmed(), QStringLiteral("O1"));
    QCOMPARE(QString::fromLatin1(hdr.signalparam[1].label).trimmed(), QStringLiteral("O2"));
    QCOMPARE(hdr.signalparam[0].smp_in_datarecord, 250);
    QCOMPARE(qint64(hdr.signalparam[0].smp_in_file), qint64(reader.lengthSamples()));
    QStringList libAnnotations;
    for (long long i = 0; i < hdr.annotations_in_file; ++i) {
        edf_annotation_struct a{};
        QCOMPARE(edf_get_annotation(hdr.handle, int(i), &a), 0);
        libAnnotations.append(QString::fromUtf8(a.annotation));
    }
    edfclose_file(hdr.handle);
    QVERIFY2(libAnnotations.contains("eyes closed"), qPrintable(libAnnotations.join('|')));

    // The event log holds the client's items, the pause and the continue.
    const QString log = QString::fromUtf8(files.value("log"));
    QVERIFY(log.contains("\tUser\tAlice\r\n"));
    QVERIFY(log.contains("\tAnnotation\teyes closed\r\n"));
    QVERIFY(log.contains("\tRECORD_PAUSE\t"));
    QVERIFY(log.contains("\tRECORD_CONTINUE\t"));
    QVERIFY(log.contains("\tStopRecord\t"));

    // Stopped once: the next stop has nothing.
    reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"), QJsonValue("Record has not been started"));
}

void TestRecordCommands::recordingRefusals_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");

    const QString notStarted = "Record has not been started";
    QTest::newRow("stop, nothing recorded") << R"({"command":"stoprecord"})" << false << notStarted;
    QTest::newRow("pause, nothing recorded") << R"({"command":"pauserecord"})" << false << notStarted;
    QTest::newRow("continue, nothing recorded") << R"({"command":"continuerecord"})" << false << notStarted;
    QTest::newRow("annotation without text") << R"({"command":"addedfannotation"})" << false
                                             << "Provide 'text' parameter";
    QTest::newRow("annotation kept for the next start")
        << R"({"command":"addedfannotation","text":"early"})" << false
        << "Record has not been started: the annotation is kept for a recording started within 5 s";
    QTest::newRow("log item without text") << R"({"command":"addlogitem","type":"User"})" << false
                                           << "Provide 'text' parameter";
    QTest::newRow("log item kept for the next start") << R"({"command":"addlogitem","text":"x"})" << false
                                                      << "Record has not been started: the item is kept for a "
                                                         "recording started within 5 s";
    QTest::newRow("file before any recording") << R"({"command":"addfiletorecord","extension":"txt","body":"x"})"
                                               << false << notStarted;
    QTest::newRow("node that does not exist") << R"({"command":"stoprecord","node":"1"})" << false
                                              << "This node index does not exist";
    QTest::newRow("node -1") << R"({"command":"startrecord","node":"-1"})" << false
                             << "This node index does not exist";
}

void TestRecordCommands::recordingRefusals()
{
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QString, error);
    const QJsonObject reply = server->processAnyMessage(message, {});
    QCOMPARE(reply.value("result"), QJsonValue(result));
    QCOMPARE(reply.value("error").toString(), error);
    QVERIFY(!core->isRecording());
}

void TestRecordCommands::startRecordNamesStayInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expectedBase"); // relative to the data folder

    QTest::newRow("plain name") << "plain" << true << "plain";
    QTest::newRow("edf ending cut") << "sub/rec.EDF" << true << "sub/rec";
    QTest::newRow("parent folder") << "../escape" << false << "";
    QTest::newRow("deeper escape") << "sub/../../escape" << false << "";
    QTest::newRow("absolute") << "/tmp/escape" << false << "";
    QTest::newRow("backslash") << "..\\escape" << false << "";
    QTest::newRow("link out") << "out/rec" << false << "";
    QTest::newRow("the recording journal's folder") << ".kelvora-journal/rec" << false << "";
    QTest::newRow("the journal's folder, other case") << ".Kelvora-Journal/rec" << false << "";
}

void TestRecordCommands::startRecordNamesStayInsideTheDataFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QFETCH(QString, expectedBase);
    QVERIFY(QFile::link(outside->path(), data("out")));

    // "noinvoke" counts by its key alone, whatever its value.
    const QJsonObject reply = call("startrecord", {{"path", path}, {"noinvoke", "false"}});
    QCOMPARE(reply.value("result"), QJsonValue(accepted));
    QCOMPARE(core->isRecording(), accepted);
    if (accepted) {
        QVERIFY(!reply.contains("error"));
        const QString canonicalData = QDir(context->dataFolder()).canonicalPath() + '/';
        QCOMPARE(QFileInfo(core->lastRecordFileName()).absoluteFilePath(), canonicalData + expectedBase);
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
        QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    } else {
        QVERIFY2(reply.value("error").toString().startsWith("The record name must stay inside the data folder: "),
                 qPrintable(reply.value("error").toString()));
        // Posted, the refused name never reaches the core either.
        QCOMPARE(call("startrecord", {{"path", path}}).value("result"), QJsonValue(false));
        QTest::qWait(200);
        QVERIFY(!core->isRecording());
    }
    QVERIFY(QDir(outside->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestRecordCommands::startRecordRefusesATakenName_data()
{
    QTest::addColumn<bool>("atOnce"); // "noinvoke", else posted to the core
    QTest::addColumn<bool>("whileRunning"); // the name is the running recording's own
    QTest::newRow("at once") << true << false;
    QTest::newRow("posted") << false << false;
    QTest::newRow("at once, the running recording's name") << true << true;
    QTest::newRow("posted, the running recording's name") << false << true;
}

// A name whose EDF+ file exists is refused in the answer: the file is never
// written over, and a running recording of that name goes on.
void TestRecordCommands::startRecordRefusesATakenName()
{
    QFETCH(bool, atOnce);
    QFETCH(bool, whileRunning);
    QByteArray before;
    if (whileRunning) {
        startRecording("taken");
        QVERIFY(core->isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    } else {
        QVERIFY(writeFile(data("taken.edf"), "an earlier recording"));
        before = readFile(data("taken.edf"));
    }
    QJsonObject args{{"path", "taken"}};
    if (atOnce)
        args.insert("noinvoke", "");
    const QJsonObject reply = call("startrecord", args);
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"), QJsonValue("A recording named 'taken' already exists; choose another name"));
    QTest::qWait(200); // a posted start would have run by now
    QCOMPARE(core->isRecording(), whileRunning);
    if (whileRunning) {
        QCOMPARE(QFileInfo(core->lastRecordFileName()).fileName(), QString("taken"));
        QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    } else {
        QCOMPARE(readFile(data("taken.edf")), before);
    }
}

void TestRecordCommands::addFileToRecordForms_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("file");    // name beside the recording, empty when none is written
    QTest::addColumn<QByteArray>("content");

    const QString noExtension = "Provide file 'extension' argument";
    QTest::newRow("no extension key") << R"({"command":"addfiletorecord","body":"x"})" << QByteArray() << false
                                      << "" << "" << QByteArray();
    QTest::newRow("empty extension") << R"({"command":"addfiletorecord","extension":"","body":"x"})"
                                     << QByteArray() << false << noExtension << "" << QByteArray();
    QTest::newRow("folder in extension") << R"({"command":"addfiletorecord","extension":"a/b","body":"x"})"
                                         << QByteArray() << false << noExtension << "" << QByteArray();
    QTest::newRow("backslash in extension") << R"({"command":"addfiletorecord","extension":"a\\b","body":"x"})"
                                            << QByteArray() << false << noExtension << "" << QByteArray();
    QTest::newRow("empty body") << R"({"command":"addfiletorecord","extension":"txt","body":""})" << QByteArray()
                                << false << "Provide file body in 'body' argument" << "" << QByteArray();
    QTest::newRow("text body") << R"({"command":"addfiletorecord","extension":"txt","body":"héllo"})"
                               << QByteArray() << true << "" << "txt" << QByteArray("h\xc3\xa9llo");
    QTest::newRow("base64 body")
        << R"({"command":"addfiletorecord","extension":"dat","body":"AAEC","format":"base64"})" << QByteArray()
        << true << "" << "dat" << QByteArray("\x00\x01\x02", 3);
    QTest::newRow("BASE64 is not base64")
        << R"({"command":"addfiletorecord","extension":"dat","body":"AAEC","format":"BASE64"})" << QByteArray()
        << true << "" << "dat" << QByteArray("AAEC");
    QTest::newRow("own file refused") << R"({"command":"addfiletorecord","extension":"EDF","body":"x"})"
                                      << QByteArray() << false
                                      << "The file could not be written (the extension may not name one of the "
                                         "recording's own files: edf, raw.bdf, kvd, log)"
                                      << "" << QByteArray();
    QTest::newRow("request body") << R"({"command":"addfiletorecord","extension":"json","body":"ignored"})"
                                  << QByteArray("{\"a\":1}") << true << "" << "json" << QByteArray("{\"a\":1}");
    QTest::newRow("request body without extension") << R"({"command":"addfiletorecord"})" << QByteArray("x")
                                                    << false << noExtension << "" << QByteArray();
    QTest::newRow("too large") << R"({"command":"addfiletorecord","extension":"big"})"
                               << QByteArray(DudedeCore::MaxAddedFileBytes + 1, 'x') << false
                               << "The file is larger than 16 MiB" << "" << QByteArray();
}

void TestRecordCommands::addFileToRecordForms()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, body);
    QFETCH(bool, result);
    QFETCH(QString, error);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);

    const QString base = startRecording("withfiles");
    QVERIFY(core->isRecording());
    const QStringList before = QDir(context->dataFolder()).entryList(QDir::Files);
    const QJsonObject reply = server->processAnyMessage(message, body);
    QCOMPARE(reply.value("result"), QJsonValue(result));
    QCOMPARE(reply.value("error").toString(), error);
    const QStringList after = QDir(context->dataFolder()).entryList(QDir::Files);
    if (file.isEmpty()) {
        QCOMPARE(after, before);
    } else {
        QCOMPARE(readFile(base + "." + file), content);
        const QJsonObject stopped = call("stoprecord");
        QCOMPARE(typesOf(stopped).last(), file);
        QCOMPARE(filesByType(stopped).value(file), content);
        // Beside the last recording, also after it stopped.
        QCOMPARE(call("addfiletorecord", {{"extension", "after"}, {"body", "late"}}).value("result"),
                 QJsonValue(true));
        QCOMPARE(readFile(base + ".after"), QByteArray("late"));
    }
}

void TestRecordCommands::recordingFilesStayInsideWhenTheirFolderIsSwapped()
{
    // A local process swaps the recording's folder for a link to another
    // place once its name was checked: the event log, added files, the stop's
    // reply and the removal of a file without signal all stay with the data
    // folder, and the files out there are neither written, read nor deleted.
    const QString base = startRecording("sub/rec");
    QVERIFY(core->isRecording());
    QVERIFY(QDir().rename(data("sub"), data("moved")));
    QVERIFY(QFile::link(outside->path(), data("sub")));
    QVERIFY(writeFile(outside->filePath("rec.edf"), "DECOY-EDF"));
    QVERIFY(writeFile(outside->filePath("rec.log"), "DECOY-LOG"));

    QCOMPARE(call("addlogitem", {{"text", "after the swap"}}).value("result"), QJsonValue(false));
    QCOMPARE(call("addfiletorecord", {{"extension", "txt"}, {"body", "added"}}).value("result"),
             QJsonValue(false));
    // Stopped before its first whole second: its signal file, having none, is removed.
    const QJsonObject stopped = call("stoprecord");
    const QByteArray reply = QJsonDocument(stopped).toJson();
    QVERIFY2(!reply.contains(QByteArray("DECOY").toBase64().left(6)), reply.constData());

    QCOMPARE(QDir(outside->path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"rec.edf", "rec.log"}));
    QCOMPARE(readFile(outside->filePath("rec.edf")), QByteArray("DECOY-EDF"));
    QCOMPARE(readFile(outside->filePath("rec.log")), QByteArray("DECOY-LOG"));
    // The recording itself went on in its own folder.
    QVERIFY(readFile(data("moved/rec.log")).contains("Timestamp"));
    QVERIFY(base.endsWith("/sub/rec"));
}

void TestRecordCommands::stopAfterTheDataFolderMovedSaysWhatHappened_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("renamed") << "renamed";
    QTest::newRow("renamed, a new folder made in its place") << "replaced";
    QTest::newRow("removed") << "removed";
}

// The data folder is renamed (or removed) while a recording runs. The
// recording goes on where its folder went; the stop ends it and says what it
// did: the recording is named, its files, closed whole where they now lie,
// come back, and the answer says why they are no longer in the data folder.
// Removed with the folder, they are said gone, never "could not be read"
// without a reason.
void TestRecordCommands::stopAfterTheDataFolderMovedSaysWhatHappened()
{
    QFETCH(QString, change);
    startRecording("moving");
    QVERIFY(core->isRecording());
    QCOMPARE(call("addfiletorecord", {{"extension", "txt"}, {"body", "notes"}}).value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    const QString folder = QDir::cleanPath(context->dataFolder());
    const QString moved = folder + "-moved";
    if (change == "removed")
        QVERIFY(QDir(folder).removeRecursively());
    else
        QVERIFY(QDir().rename(folder, moved));
    if (change == "replaced")
        QVERIFY(QDir().mkpath(folder));
    const float before = core->currentRecordDuration();
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= before + 1.0f, 15000);
    if (change != "removed")
        QCOMPARE(call("addlogitem", {{"text", "after the move"}, {"type", "Note"}}).value("result"), QJsonValue(true));

    const QJsonObject reply = call("stoprecord");
    QVERIFY(!core->isRecording());
    QCOMPARE(reply.value("baseName"), QJsonValue("moving"));
    if (change == "removed") {
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error"), QJsonValue("The data folder was removed (or moved to another disk) while the "
                                                  "recording ran: the recording ended, and its files went with the "
                                                  "folder. "));
        QVERIFY(typesOf(reply).isEmpty());
        return;
    }
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("error"), QJsonValue("The data folder was moved while the recording ran: the recording "
                                              "ended and its files were closed whole where they now lie, outside "
                                              "the data folder. "));
    QCOMPARE(typesOf(reply), (QStringList{"edf", "log", "kvd", "txt"}));
    const QMap<QString, QByteArray> files = filesByType(reply);
    for (const QString type : {"edf", "log", "kvd"})
        QCOMPARE(files.value(type), readFile(moved + "/moving." + type));
    QCOMPARE(files.value("txt"), QByteArray("notes"));
    const QString log = QString::fromUtf8(files.value("log"));
    QVERIFY2(log.contains("\tNote\tafter the move\r\n") && log.contains("\tStopRecord\t"), qPrintable(log));
    // Whole where they lie: every record counted, as our reader and EDFlib read it.
    EDFReader reader(moved + "/moving.edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QVERIFY(reader.getSeconds() >= 2.0);
    QCOMPARE(reply.value("signalSeconds").toDouble(), reader.getSeconds());
    edf_hdr_struct hdr{};
    QCOMPARE(edfopen_file_readonly(QFile::encodeName(moved + "/moving.edf").constData(), &hdr, EDFLIB_DO_NOT_READ_ANNOTATIONS),
             0);
    QCOMPARE(qint64(hdr.signalparam[0].smp_in_file), qint64(reader.lengthSamples()));
    edfclose_file(hdr.handle);
    if (change == "replaced")
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
}

void TestRecordCommands::recordingWhoseDeviceIsLostStaysControllable()
{
    const QString base = startRecording("lost");
    QVERIFY(core->isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);

    // The device goes away and does not come back.
    context->virtualDevicesSettings()->setIsEnabled(false);
    runOnThreadOf(core, [this] { emit core->currentDevice()->disconnected(); });
    QTRY_VERIFY_WITH_TIMEOUT(!core->isDeviceStarted() && core->isRecordPausedForReconnect(), 10000);
    QVERIFY(core->isRecording());

    // Commands that need a device say so...
    QCOMPARE(call("startrecord", {{"path", "other"}}).value("error"), QJsonValue("Device is not connected"));
    // ... while the recording goes on taking what its user gives it.
    QCOMPARE(call("addlogitem", {{"text", "while lost"}, {"type", "Note"}}).value("result"), QJsonValue(true));
    const QJsonObject marker = call("addedfannotation", {{"text", "device gone"}});
    QCOMPARE(marker.value("result"), QJsonValue(true));
    // Paused for the lost device: at the pause point, and the answer says so.
    QCOMPARE(marker.value("paused"), QJsonValue(true));
    QCOMPARE(marker.value("inFile"), QJsonValue(true));
    QCOMPARE(call("addfiletorecord", {{"extension", "txt"}, {"body", "lost"}}).value("result"), QJsonValue(true));
    QCOMPARE(call("pauserecord").value("result"), QJsonValue(true));
    QCOMPARE(call("continuerecord").value("result"), QJsonValue(true));
    QTest::qWait(100);
    // Still waiting for the device: the gap stays marked.
    QVERIFY(core->isRecordPaused());

    const QJsonObject reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(typesOf(reply), (QStringList{"edf", "log", "kvd", "txt"}));
    QVERIFY(!core->isRecording());
    const QString log = QString::fromUtf8(filesByType(reply).value("log"));
    QVERIFY(log.contains("\tNote\twhile lost\r\n"));
    QVERIFY(log.contains("\tAnnotation\tdevice gone\r\n"));
    QVERIFY(log.contains("\tStopRecord\t"));
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QVERIFY(reader.getAnnotations().values().contains("device gone"));
}

void TestRecordCommands::failedWriteIsReportedByStopRecord_data()
{
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("failing"); // the file the disk fills up under
    QTest::newRow("filtered edf+") << false << "full.edf";
    QTest::newRow("raw bdf+") << true << "full.raw.bdf";
}

void TestRecordCommands::failedWriteIsReportedByStopRecord()
{
    QFETCH(bool, raw);
    QFETCH(QString, failing);
    core->enableRecordRawEDF(raw);
    startRecording("full");
    // The raw file grows faster (3 bytes a sample against 2): after five seconds
    // it leads by more than two of the EDF+ file's records, so a limit just past
    // its size stops it while the EDF+ file still fits, a record later or not.
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= (raw ? 5.0f : 2.0f), 15000);
    QSignalSpy failed(core, &DudedeCore::recordFailed);
    // The spy is filled on the core's thread: handed over there in a way the thread checker sees.
    runOnThreadOf(core, [] {});
    {
        // The disk is full: the next second of the file does not fit.
        FileSizeLimit limit(QFileInfo(data(failing)).size() + 100);
        QVERIFY(limit.active);
        QTRY_VERIFY_WITH_TIMEOUT(!core->isRecording(), 15000);
    }
    QCOMPARE(failed.count(), 1);
    const QString why = failed.first().first().toString();
    // Which file, named inside the data folder, and the system's reason.
    QCOMPARE(why, QStringLiteral("writing %1 failed: File too large").arg(failing));

    // Said at once by the node's status, before any stop.
    const QString told = "Recording 'full' ended early: " + why;
    QJsonObject status = call("currentdeviceinfo");
    QCOMPARE(status.value("isRecording"), QJsonValue(false));
    QCOMPARE(status.value("recordError"), QJsonValue(told));

    const QJsonObject reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("error").toString(), "The recording ended early: " + why + ". ");
    QCOMPARE(typesOf(reply).mid(0, 2), (QStringList{"edf", raw ? "bdf" : "log"}));
    QCOMPARE(reply.value("baseName"), QJsonValue("full"));
    // The file was cut back to its last whole second and still opens.
    QTemporaryDir copies;
    QVERIFY(writeFile(copies.filePath("full.edf"), filesByType(reply).value("edf")));
    EDFReader reader(copies.filePath("full.edf"));
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QVERIFY(reader.lengthSamples() >= 250);
    QVERIFY(QString::fromUtf8(filesByType(reply).value("log")).contains("\tRECORD_ERROR\t" + why + "\r\n"));

    // Reported once by the stop; the status keeps it until a start succeeds.
    QCOMPARE(call("stoprecord").value("error"), QJsonValue("Record has not been started"));
    QCOMPARE(call("currentdeviceinfo").value("recordError"), QJsonValue(told));
    startRecording("after");
    QVERIFY(core->isRecording());
    QCOMPARE(call("stoprecord").value("result").isBool(), true);
    QVERIFY(!call("currentdeviceinfo").contains("recordError"));
}

void TestRecordCommands::recordingShorterThanASecondHasNoSignal()
{
    // Half a second of samples on any machine: the generator is paced by a
    // clock this test moves. The clock is set while no device runs, so the
    // fixture is made again under it, and taken down before the clock goes.
    cleanup();
    FakeClock clock;
    const auto takeDown = qScopeGuard([this] { cleanup(); });
    outside = new QTemporaryDir;
    context = new FakeApplicationContext(1, true);
    QVERIFY(context->isValid());
    server = new KelvoraDataServer(context, 0, 0, QString());
    core = context->core(0);
    // The generator's first tick only takes the time; its samples come as the clock moves.
    const auto move = [&clock] {
        clock.advance(4);
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted() || move(), 10000);

    const QString base = startRecording("blink");
    QVERIFY(core->isRecording());
    clock.advance(500);
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 0.5f, 10000);
    // The clock stands: nothing more arrives.
    QVERIFY(core->currentRecordDuration() < 1.0f);
    const QJsonObject reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"), QJsonValue("shorter than one second: no signal was written"));
    // The event log (and the table) come back; no EDF file that readers refuse is left.
    QVERIFY(typesOf(reply).contains("log"));
    QVERIFY(!typesOf(reply).contains("edf"));
    QCOMPARE(reply.value("baseName"), QJsonValue("blink"));
    QVERIFY(!QFile::exists(base + ".edf"));
    QVERIFY(QFile::exists(base + ".log"));
    QVERIFY(QString::fromUtf8(filesByType(reply).value("log"))
                .contains("\tRECORD_ERROR\tshorter than one second: no signal was written\r\n"));
    QCOMPARE(call("stoprecord").value("error"), QJsonValue("Record has not been started"));
}

void TestRecordCommands::stopRecordLeavesOutWhatPassesTheReplyBound()
{
    const QString base = startRecording("huge");
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    // A table grown past the bound (sparse, so it costs no disk).
    QFile kvd(base + ".kvd");
    QVERIFY(kvd.open(QIODevice::ReadWrite));
    QVERIFY(kvd.resize(RecordFiles::MaxReplyFileBytes + 1));
    kvd.close();

    const QJsonObject reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(typesOf(reply), (QStringList{"edf", "log"}));
    QCOMPARE(reply.value("error").toString(), QStringLiteral("kvd left out: the reply would pass 256 MiB of file data. "));
}

void TestRecordCommands::clientTextsAreBounded_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("error");
    const QString tooLongAnnotation = "The annotation text is too long: 513 bytes, at most 512 (UTF-8; the EDF+ file "
                                      "keeps its first 40)";
    const QString beforeStart = "'pos' lies before the recording: it counts ms from the recording's start";
    for (const bool recording : {false, true}) {
        const char* when = recording ? "recording" : "nothing recorded";
        QTest::addRow("annotation text too long, %s", when)
            << recording << QJsonObject{{"command", "addedfannotation"}, {"text", QString(513, u'x')}}
            << tooLongAnnotation;
        QTest::addRow("log item too long, %s", when)
            << recording << QJsonObject{{"command", "addlogitem"}, {"text", QString(4090, u'x')}, {"type", "1234567"}}
            << "The log item is too long: 4097 bytes of type and text, at most 4096 (UTF-8)";
        QTest::addRow("a megabyte log item, %s", when)
            << recording << QJsonObject{{"command", "addlogitem"}, {"text", QString(1 << 20, u'x')}}
            << "The log item is too long: 1048576 bytes of type and text, at most 4096 (UTF-8)";
        QTest::addRow("annotation before the start, %s", when)
            << recording << QJsonObject{{"command", "addedfannotation"}, {"text", "early"}, {"pos", "-5"}}
            << beforeStart;
    }
}

// What a client gives the event log or the annotations has a limit, whether a
// recording runs or the item would wait for the next one: refused with the
// limit named, and neither kept nor written.
void TestRecordCommands::clientTextsAreBounded()
{
    QFETCH(bool, recording);
    QFETCH(QJsonObject, message);
    QFETCH(QString, error);
    if (recording)
        startRecording("bounded");
    const QJsonObject reply = call(message);
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), error);
    if (message.value("command").toString() == "addedfannotation") {
        QCOMPARE(reply.value("inFile"), QJsonValue(false));
        QCOMPARE(reply.value("pos"), QJsonValue(-1));
    }
    QVERIFY(core->pendingLogItems().isEmpty());
    if (recording) {
        call("stoprecord");
        const QByteArray log = readFile(data("bounded.log"));
        QVERIFY(log.contains("\tStopRecord\t"));
        QVERIFY(!log.contains("\tearly") && !log.contains("xxxxxxxx"));
    }
}

// Annotations given faster than the file's records carry them fill its queue:
// the answer says so (not that nothing records), and the log marks the
// annotation as not in the file.
void TestRecordCommands::annotationQueueFullIsSaid()
{
    const QString base = startRecording("crowded");
    int queued = 0;
    while (core->addAnnotation(QStringLiteral("m%1").arg(queued), -1, -1) >= 0 && queued < 20000)
        ++queued;
    // The room of the file's records decides, long before the writer's queue is full.
    QVERIFY(queued > 0 && queued < EdfFileLibrary::MaxPendingAnnotations);
    const QJsonObject reply = call("addedfannotation", {{"text", "refused"}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY2(reply.value("error").toString().startsWith("The EDF+ file takes no more annotations now"),
             qPrintable(reply.value("error").toString()));
    QCOMPARE(reply.value("inFile"), QJsonValue(false));
    QCOMPARE(reply.value("pos"), QJsonValue(-1));
    const QByteArray log = readFile(base + ".log");
    QVERIFY(log.contains("\tAnnotation\trefused\r\n"));
    QVERIFY(log.contains("\tAnnotationNotInFile\tcrowded.edf "));
    QVERIFY(log.contains("ms refused\r\n"));
    call("stoprecord");
}

// The front end's marker keys send the key's time as "pos", in the time base
// of "recordDuration": a marker that arrives late still lands where the key
// was pressed; one made while paused says it went to the pause point; one
// beyond the recording is refused.
void TestRecordCommands::markerAnswersSayWhereTheyWent()
{
    const QString base = startRecording("markers");
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.5f, 15000);
    const QJsonObject status = call("currentdeviceinfo");
    const int keyMs = qRound(status.value("recordDuration").toDouble() * 1000.0);
    QVERIFY(keyMs >= 1500);
    // The command comes late, as from a busy page.
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() * 1000.0f >= keyMs + 400, 15000);
    QJsonObject reply = call("addedfannotation", {{"text", "key"}, {"pos", QString::number(keyMs)}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("pos"), QJsonValue(keyMs));
    QCOMPARE(reply.value("inFile"), QJsonValue(true));
    QCOMPARE(reply.value("paused"), QJsonValue(false));

    reply = call("addedfannotation", {{"text", "from the future"}, {"pos", QString::number(keyMs + 60000)}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY2(reply.value("error").toString().startsWith("'pos' lies beyond the recording"),
             qPrintable(reply.value("error").toString()));
    QCOMPARE(reply.value("inFile"), QJsonValue(false));

    // The key's second is written whole before the pause.
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() * 1000.0f >= keyMs + 1000, 15000);
    QCOMPARE(call("pauserecord").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->isRecordPaused(), 10000);
    const double pausedAt = call("currentdeviceinfo").value("recordDuration").toDouble();
    reply = call("addedfannotation", {{"text", "while paused"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("paused"), QJsonValue(true));
    QCOMPARE(reply.value("inFile"), QJsonValue(true));
    QCOMPARE(reply.value("pos"), QJsonValue(qRound(pausedAt * 1000.0)));
    QCOMPARE(call("currentdeviceinfo").value("recordDuration").toDouble(), pausedAt);

    reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    const QMap<QString, qint64> onsets = annotationOnsetsMs(reader);
    QCOMPARE(onsets.value("key", -1), qint64(keyMs));
    QVERIFY(!onsets.contains("from the future"));
    // Paused inside the last second: at the signal's end, inside the data.
    const qint64 end = qint64(reader.lengthSamples()) * 1000 / 250;
    QVERIFY(onsets.value("while paused", -1) >= 0);
    QVERIFY(onsets.value("while paused") < end);
}

void TestRecordCommands::markerMeantForARecordingGoesIntoItOrNone_data()
{
    // What happens to recording "meant" between the status that named it and the marker.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("namesIt");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QString>("answerNames");
    QTest::addColumn<QString>("error");
    QTest::newRow("still runs") << "" << true << true << "meant" << "";
    QTest::newRow("stopped") << "stop" << true << false << ""
                             << "The recording 'meant' the annotation is meant for no longer runs, and none runs in "
                                "its place: the annotation is not placed";
    QTest::newRow("replaced") << "replace" << true << false << "other"
                              << "The recording 'meant' the annotation is meant for no longer runs ('other' runs in "
                                 "its place): the annotation is not placed";
    // Posted, not begun yet when the marker comes: it still ends "meant" first.
    QTest::newRow("replaced in the same write") << "replace posted" << true << false << "other"
                                                << "The recording 'meant' the annotation is meant for no longer runs "
                                                   "('other' runs in its place): the annotation is not placed";
    // A client that names no recording gets what it always got: the one that runs.
    QTest::newRow("replaced, no name given") << "replace" << false << true << "other" << "";
}

void TestRecordCommands::markerMeantForARecordingGoesIntoItOrNone()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, namesIt);
    QFETCH(bool, placed);
    QFETCH(QString, answerNames);
    QFETCH(QString, error);
    startRecording("meant");
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.2f, 15000);
    QCOMPARE(call("currentdeviceinfo").value("recordName"), QJsonValue("meant"));
    const int keyMs = 1000;
    if (meanwhile == "stop")
        QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    else if (meanwhile == "replace")
        startRecording("other");
    else if (meanwhile == "replace posted")
        QCOMPARE(call("startrecord", {{"path", "other"}}).value("result"), QJsonValue(true));
    QJsonObject marker{{"text", "pressed"}, {"pos", QString::number(keyMs)}};
    if (namesIt)
        marker.insert("recordName", "meant");
    const QJsonObject reply = call("addedfannotation", marker);
    QCOMPARE(reply.value("result"), QJsonValue(placed));
    QCOMPARE(reply.value("recordName"), QJsonValue(answerNames));
    QCOMPARE(reply.value("error").toString(), error);
    QCOMPARE(reply.value("inFile"), QJsonValue(placed));
    QCOMPARE(reply.value("pos"), QJsonValue(placed ? keyMs : -1));

    // Refused, it waits for no later recording either: one started now holds nothing of it.
    if (meanwhile == "stop") {
        startRecording("next");
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.2f, 15000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.2f, 15000);
    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    const QString inFile = placed ? answerNames : QString();
    for (const QString& name : {QStringLiteral("meant"), QStringLiteral("other"), QStringLiteral("next")}) {
        if (!QFile::exists(data(name + ".edf")))
            continue;
        EDFReader reader(data(name + ".edf"));
        QVERIFY2(reader.open(), qPrintable(reader.errorString()));
        // At the key's time, to the sample (4 ms).
        const qint64 onset = annotationOnsetsMs(reader).value("pressed", -1);
        QVERIFY2(name == inFile ? qAbs(onset - keyMs) <= 4 : onset == -1, qPrintable(name + ": " + QString::number(onset)));
        QCOMPARE(readFile(data(name + ".log")).contains("pressed"), name == inFile);
    }
}

void TestRecordCommands::markerPositionsAreReadAsNumbers_data()
{
    QTest::addColumn<QString>("message"); // "text" is the row's own
    QTest::addColumn<qint64>("placed");   // -1: refused
    QTest::addColumn<QString>("error");   // the start of the refusal
    const QString beyond = "'pos' lies beyond the recording";
    const QString before = "'pos' lies before the recording";
    QTest::newRow("whole ms as text") << R"({"command":"addedfannotation","text":"T","pos":"600"})" << qint64(600) << "";
    QTest::newRow("decimal as text, rounded") << "addedfannotation?text=T&pos=600.5" << qint64(601) << "";
    QTest::newRow("JSON number") << R"({"command":"addedfannotation","text":"T","pos":600})" << qint64(600) << "";
    QTest::newRow("JSON decimal, rounded") << R"({"command":"addedfannotation","text":"T","pos":599.6})"
                                           << qint64(600) << "";
    QTest::newRow("one past 32 bits as text") << "addedfannotation?text=T&pos=4294967297" << qint64(-1) << beyond;
    QTest::newRow("one past 32 bits as JSON number") << R"({"command":"addedfannotation","text":"T","pos":4294967297})"
                                                     << qint64(-1) << beyond;
    QTest::newRow("far past 32 bits") << "addedfannotation?text=T&pos=99999999999" << qint64(-1) << beyond;
    QTest::newRow("past a double's range as JSON number") << R"({"command":"addedfannotation","text":"T","pos":1e400})"
                                                           << qint64(-1) << beyond;
    QTest::newRow("past a double's range as text") << "addedfannotation?text=T&pos=1e400" << qint64(-1) << beyond;
    QTest::newRow("negative past a double's range") << R"({"command":"addedfannotation","text":"T","pos":-1e400})"
                                                    << qint64(-1) << before;
    QTest::newRow("negative JSON number") << R"({"command":"addedfannotation","text":"T","pos":-5})" << qint64(-1)
                                          << before;
    QTest::newRow("negative as text") << "addedfannotation?text=T&pos=-5" << qint64(-1) << before;
    QTest::newRow("ahead of the recording") << "addedfannotation?text=T&pos=60000" << qint64(-1) << beyond;
    QTest::newRow("not a number") << "addedfannotation?text=T&pos=soon" << qint64(0) << "";
    QTest::newRow("JSON number duration") << R"({"command":"addedfannotation","text":"T","pos":"600","duration":250})"
                                          << qint64(600) << "";
}

// "pos" (and "duration") given as a number, as text or as a JSON number, is
// read as that number: placed there, rounded to the ms, or refused when it
// lies outside the recording. A refused marker is in the event log, marked
// as refused; only a text that is not a number reads as 0.
void TestRecordCommands::markerPositionsAreReadAsNumbers()
{
    QFETCH(QString, message);
    QFETCH(qint64, placed);
    QFETCH(QString, error);
    const QString text = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    message.replace("text=T", "text=" + text).replace(R"("text":"T")", QString(R"("text":"%1")").arg(text));
    const QString base = startRecording("numbers");
    // A whole second written: the markers asked for lie inside it.
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.1f, 15000);
    const QJsonObject reply = server->processAnyMessage(message, {});
    QCOMPARE(reply.value("result"), QJsonValue(placed >= 0));
    QCOMPARE(reply.value("pos").toDouble(), double(placed));
    QCOMPARE(reply.value("inFile"), QJsonValue(placed >= 0));
    if (placed >= 0) {
        QVERIFY2(!reply.contains("error"), qPrintable(reply.value("error").toString()));
        QCOMPARE(reply.value("pos_ms").toDouble(), double(placed));
    } else {
        QVERIFY2(reply.value("error").toString().startsWith(error), qPrintable(reply.value("error").toString()));
    }
    if (message.contains("duration"))
        QCOMPARE(reply.value("dur"), QJsonValue(250));

    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    const QMap<QString, qint64> onsets = annotationOnsetsMs(reader);
    QCOMPARE(onsets.value(text, -1), placed);
    const QByteArray log = readFile(base + ".log");
    if (placed >= 0) {
        QVERIFY(log.contains("\tAnnotation\t" + text.toUtf8() + "\r\n"));
    } else {
        QVERIFY2(log.contains("\tAnnotationRefused\t"), log.constData());
        QVERIFY2(log.contains("ms " + text.toUtf8() + "\r\n"), log.constData());
        QVERIFY(!log.contains("\tAnnotation\t" + text.toUtf8()));
    }
}

// Markers faster than the file's records carry them (200 a second): an answer
// says "inFile" true only for those the file then holds; the others say
// false and are marked in the event log.
void TestRecordCommands::markerFloodAnswersOnlyWhatTheFileTakes()
{
    const QString base = startRecording("flood");
    QMap<QString, bool> answered;
    int refused = 0;
    for (int i = 0; i < 600; ++i) {
        const QString text = QStringLiteral("m%1").arg(i);
        const QJsonObject reply = server->processAnyMessage(
            QStringLiteral(R"({"command":"addedfannotation","text":"%1"})").arg(text), {});
        answered.insert(text, reply.value("inFile").toBool());
        if (!reply.value("inFile").toBool()) {
            ++refused;
            QCOMPARE(reply.value("result"), QJsonValue(false));
            QVERIFY2(reply.value("error").toString().startsWith("The EDF+ file takes no more annotations now"),
                     qPrintable(reply.value("error").toString()));
        }
        QTest::qWait(5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));

    EDFReader reader(base + ".edf");
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QList<EdfFileLibrary::edf_annotation_struct> list;
    reader.getAnnotationList(list);
    QSet<QString> inFile;
    for (const auto& a : list)
        inFile.insert(QString::fromUtf8(a.annotation));
    QSet<QString> notInFile;
    for (const QByteArray& line : readFile(base + ".log").split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() == 3 && fields.at(1) == "AnnotationNotInFile")
            notInFile.insert(QString::fromUtf8(fields.at(2)).section(u' ', 2));
    }
    QVERIFY2(refused > 0 && refused < answered.size(), qPrintable(QString::number(refused)));
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        QVERIFY2(inFile.contains(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY2(notInFile.contains(it.key()) != it.value(), qPrintable(it.key()));
    }
}

void TestRecordCommands::recordsActions_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");  // "-" for none
    QTest::addColumn<QString>("files");  // compact JSON of "files", "-" when absent

    const QString a64 = QString::fromLatin1(QByteArray("A-EDF").toBase64());
    const QString log64 = QString::fromLatin1(QByteArray("A-LOG\r\n").toBase64());
    const QString kvx64 = QString::fromLatin1(QByteArray("{}").toBase64());
    // A refusal always says why; a name leading out says the same whichever way it does.
    const QString outside = "'path' must name a recording inside the data folder";
    const QString noPath = "Provide the recording's name in 'path'";
    const QString noFiles =
        "No files of that recording with the extensions asked for (give its name without an extension)";

    QTest::newRow("list by default") << R"({"command":"records"})" << true << "-"
                                     << R"([{"files":["edf","kvd","kvx","log","bdf"],"path":"a"},{"files":["EDF"],"path":"b"}])";
    QTest::newRow("list, action in capitals") << R"({"command":"records","action":"FILES"})" << true << "-"
                                              << R"([{"files":["edf","kvd","kvx","log","bdf"],"path":"a"},{"files":["EDF"],"path":"b"}])";
    QTest::newRow("get all") << R"({"command":"records","action":"get","path":"a"})" << true << "-"
                             << QString(R"({"bdf":"%1","edf":"%2","kvd":"%3","kvx":"%4","log":"%5"})")
                                    .arg(QString::fromLatin1(QByteArray("raw").toBase64()), a64,
                                         QString::fromLatin1(QByteArray("K").toBase64()), kvx64, log64);
    QTest::newRow("get log and side file") << R"({"command":"records","action":"get","path":"a","extensions":"LOG;kvx;"})"
                                           << true << "-" << QString(R"({"kvx":"%1","log":"%2"})").arg(kvx64, log64);
    QTest::newRow("get one extension") << R"({"command":"records","action":"get","path":"a","extension":"edf"})"
                                       << true << "-" << QString(R"({"edf":"%1"})").arg(a64);
    QTest::newRow("get other extension only") << R"({"command":"records","action":"get","path":"a","extensions":"txt"})"
                                              << false << noFiles << "-";
    QTest::newRow("get missing base") << R"({"command":"records","action":"get","path":"nothing"})" << false
                                      << noFiles << "-";
    QTest::newRow("get by a file's name") << R"({"command":"records","action":"get","path":"a.edf"})" << false
                                          << noFiles << "-";
    QTest::newRow("get without path") << R"({"command":"records","action":"get"})" << false << noPath << "-";
    QTest::newRow("get traversal") << R"({"command":"records","action":"get","path":"../secret"})" << false << outside
                                   << "-";
    QTest::newRow("get traversal inside") << R"({"command":"records","action":"get","path":"sub/../../secret"})"
                                          << false << outside << "-";
    QTest::newRow("get absolute") << R"({"command":"records","action":"get","path":"/etc/passwd"})" << false << outside
                                  << "-";
    QTest::newRow("get through a linked file") << R"({"command":"records","action":"get","path":"linked"})" << false
                                               << noFiles << "-";
    QTest::newRow("get through a linked folder") << R"({"command":"records","action":"get","path":"away/secret"})"
                                                 << false << outside << "-";
    QTest::newRow("set text") << R"({"command":"records","action":"set","path":"a","extension":"KVX","data":"{\"x\":1}"})"
                              << true << "-" << "-";
    QTest::newRow("set base64") << R"({"command":"records","action":"set","path":"new","extension":"log","data64":"TE9H"})"
                                << true << "-" << "-";
    QTest::newRow("set without data") << R"({"command":"records","action":"set","path":"a","extension":"kvx"})"
                                      << false << "Provide 'data' or 'data64'" << "-";
    QTest::newRow("set without extension") << R"({"command":"records","action":"set","path":"a","data":"x"})"
                                           << false << "Provide file 'extension' argument" << "-";
    QTest::newRow("set other extension") << R"({"command":"records","action":"set","path":"a","extension":"html","data":"x"})"
                                         << false << "Only the record extensions can be written: edf, kvd, gamelog, log, kvx"
                                         << "-";
    QTest::newRow("set raw.bdf") << R"({"command":"records","action":"set","path":"a","extension":"raw.bdf","data":"x"})"
                                 << false << "Only the record extensions can be written: edf, kvd, gamelog, log, kvx"
                                 << "-";
    QTest::newRow("set folder in extension") << R"({"command":"records","action":"set","path":"a","extension":"/kvx","data":"x"})"
                                             << false
                                             << "Only the record extensions can be written: edf, kvd, gamelog, log, kvx"
                                             << "-";
    QTest::newRow("set traversal") << R"({"command":"records","action":"set","path":"../escape","extension":"kvx","data":"x"})"
                                   << false << outside << "-";
    QTest::newRow("set through a linked file") << R"({"command":"records","action":"set","path":"linked","extension":"edf","data":"x"})"
                                               << false << "The file could not be written: path leads out of the folder"
                                               << "-";
    QTest::newRow("delete some") << R"({"command":"records","action":"delete","path":"a","extensions":"kvd;gamelog"})"
                                 << true << "-" << R"({"gamelog":false,"kvd":true})";
    QTest::newRow("remove is delete") << R"({"command":"records","action":"remove","path":"a","extensions":"kvx;gamelog"})"
                                      << true << "-" << R"({"gamelog":false,"kvx":true})";
    QTest::newRow("delete missing base") << R"({"command":"records","action":"delete","path":"nothing"})" << false
                                         << noFiles << "-";
    QTest::newRow("delete traversal") << R"({"command":"records","action":"delete","path":"../secret"})" << false
                                      << outside << "-";
    QTest::newRow("delete a linked file") << R"({"command":"records","action":"delete","path":"linked"})" << false
                                          << noFiles << "-";
    QTest::newRow("unknown action") << R"({"command":"records","action":"rename","path":"a"})" << false
                                    << "Unknown action; use files, get, set, delete or remove" << "-";
}

void TestRecordCommands::recordsActions()
{
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QString, error);
    QFETCH(QString, files);

    // a: a whole recording; b: an EDF spelled in capitals; noise beside them;
    // a secret outside, reached by links and by names with "..".
    QVERIFY(writeFile(data("a.edf"), "A-EDF"));
    QVERIFY(writeFile(data("a.kvd"), "K"));
    QVERIFY(writeFile(data("a.log"), "A-LOG\r\n"));
    QVERIFY(writeFile(data("a.kvx"), "{}"));
    QVERIFY(writeFile(data("b.EDF"), "B"));
    QVERIFY(writeFile(data("notes.txt"), "not a record"));
    QVERIFY(writeFile(data("a.raw.bdf"), "raw"));
    QVERIFY(QDir().mkpath(data("folder.edf")));
    const QString secret = outside->filePath("secret.edf");
    QVERIFY(writeFile(secret, "SECRET"));
    QVERIFY(writeFile(context->folder() + "/secret.edf", "SECRET"));
    QVERIFY(QFile::link(secret, data("linked.edf")));
    QVERIFY(QFile::link(outside->path(), data("away")));

    const QJsonObject reply = call(QJsonDocument::fromJson(message.toUtf8()).object());
    QCOMPARE(reply.value("result"), QJsonValue(result));
    QCOMPARE(reply.contains("error") ? reply.value("error").toString() : QString("-"), error);
    QCOMPARE(reply.contains("files") ? compact(reply.value("files")) : QString("-"), files);
    const QJsonObject request = QJsonDocument::fromJson(message.toUtf8()).object();
    if (request.contains("path"))
        QCOMPARE(reply.value("path"), request.value("path"));

    // Nothing outside changed, whatever was asked.
    QCOMPARE(readFile(secret), QByteArray("SECRET"));
    QCOMPARE(readFile(context->folder() + "/secret.edf"), QByteArray("SECRET"));
    QCOMPARE(QDir(outside->path()).entryList(QDir::Files), QStringList{"secret.edf"});
    QVERIFY(QFileInfo(data("linked.edf")).isSymLink());
    QVERIFY(QFileInfo::exists(data("a.edf")) && QFileInfo::exists(data("a.raw.bdf")));
}

void TestRecordCommands::recordsReachTheRawRecording()
{
    // The raw recording is listed, read and deleted with its recording under
    // the type "stoprecord" gives it; a lone raw file is listed too, so it can
    // be removed and no longer blocks its name.
    QVERIFY(writeFile(data("a.edf"), "A-EDF"));
    QVERIFY(writeFile(data("a.raw.bdf"), "A-RAW"));
    QVERIFY(writeFile(data("a.log"), "A-LOG"));
    QVERIFY(writeFile(data("lone.raw.bdf"), "L-RAW"));
    QVERIFY(writeFile(data("plain.bdf"), "not a recording's"));

    QJsonObject reply = call("records");
    QCOMPARE(compact(reply.value("files")),
             QString(R"([{"files":["edf","log","bdf"],"path":"a"},{"files":["bdf"],"path":"lone"}])"));
    reply = call("records", {{"action", "get"}, {"path", "a"}, {"extensions", "bdf"}});
    QCOMPARE(compact(reply.value("files")), QString(R"({"bdf":"%1"})").arg(QString::fromLatin1(QByteArray("A-RAW").toBase64())));

    // As the front end deletes: the kinds the listing gave.
    reply = call("records", {{"action", "delete"}, {"path", "a"}, {"extensions", "edf;log;bdf"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(compact(reply.value("files")), QString(R"({"bdf":true,"edf":true,"log":true})"));
    // Without a selection: every kind.
    reply = call("records", {{"action", "delete"}, {"path", "lone"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(compact(reply.value("files")),
             QString(R"({"bdf":true,"edf":false,"gamelog":false,"kvd":false,"kvx":false,"log":false})"));
    QCOMPARE(QDir(context->dataFolder()).entryList(QDir::Files), QStringList{"plain.bdf"});
}

void TestRecordCommands::recordsListTheSignalEachFileHolds_data()
{
    QTest::addColumn<QString>("name");   // the file written in the data folder
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("seconds"); // -1: no "signalSeconds"

    QTest::newRow("whole seconds") << "whole.edf" << fixedHeader("6", "1") << 6.0;
    QTest::newRow("records shorter than a second") << "odd.edf" << fixedHeader("10", "0.994") << 9.94;
    QTest::newRow("no record yet") << "none.edf" << fixedHeader("0", "1") << 0.0;
    QTest::newRow("EDF in capitals") << "caps.EDF" << fixedHeader("3", "0.96") << 2.88;
    QTest::newRow("records not counted") << "uncounted.edf" << fixedHeader("-1", "1") << -1.0;
    QTest::newRow("not a header") << "broken.edf" << QByteArray("A-EDF") << -1.0;
    QTest::newRow("header cut short") << "short.edf" << fixedHeader("6", "1").left(255) << -1.0;
    QTest::newRow("bad duration") << "baddur.edf" << fixedHeader("6", "one") << -1.0;
    QTest::newRow("raw recording only") << "rawonly.raw.bdf" << fixedHeader("6", "1", true) << -1.0;
    QTest::newRow("event log only") << "logonly.log" << QByteArray("1\tDate\tx\r\n") << -1.0;
}

void TestRecordCommands::recordsListTheSignalEachFileHolds()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(double, seconds);
    QVERIFY(writeFile(data(name), bytes));
    QString base;
    QVERIFY(!RecordFiles::kindOf(name, &base).isEmpty());

    const QJsonObject reply = call("records");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonObject entry = listedEntry(reply, base);
    QVERIFY2(!entry.isEmpty(), qPrintable(compact(reply.value("files"))));
    if (seconds < 0) {
        QVERIFY2(!entry.contains("signalSeconds"), qPrintable(compact(entry)));
    } else {
        QVERIFY2(entry.value("signalSeconds").isDouble(), qPrintable(compact(entry)));
        QCOMPARE(entry.value("signalSeconds").toDouble(), seconds);
    }
}

void TestRecordCommands::recordsListTheSignalOfARecordingMade()
{
    // A file as the writer leaves it: the listing agrees with our reader, and
    // a link (even to a file inside) is not read.
    {
        EDFWriter writer(data("made.edf"), QList<QString>{"O1", "O2"}, 250.0, {}, {});
        QVERIFY(writer.isFileOpen());
        QVERIFY(writer.writeData(QList<QList<float>>(2, QList<float>(250 * 6 + 100, 1.0f))));
        QVERIFY(writer.close());
    }
    QVERIFY(QFile::link(data("made.edf"), data("alias.edf")));
    const QJsonObject reply = call("records");
    EDFReader reader(data("made.edf"));
    QVERIFY(reader.open());
    QCOMPARE(listedEntry(reply, "made").value("signalSeconds"), QJsonValue(reader.getSeconds()));
    QCOMPARE(reader.getSeconds(), 6.0);
    QVERIFY(!listedEntry(reply, "alias").isEmpty());
    QVERIFY(!listedEntry(reply, "alias").contains("signalSeconds"));
}

void TestRecordCommands::listingMarksTheRecordingThatRuns()
{
    // Beside it, named after it in sort order: a file copied in without an
    // event log and a log left without its end. Only the row that records is
    // marked, with its slot, and only while it records.
    QVERIFY(writeFile(data("zz-imported.edf"), fixedHeader("3", "1")));
    QVERIFY(writeFile(data("zz-left.log"), "1700000000000\tTimestamp\t1700000000000\r\n"));
    QVERIFY(!startRecording("live").isEmpty());
    QVERIFY(core->isRecording());
    QJsonObject reply = call("records");
    QCOMPARE(listedEntry(reply, "live").value("running"), QJsonValue(true));
    QCOMPARE(listedEntry(reply, "live").value("node"), QJsonValue(0));
    for (const char* other : {"zz-imported", "zz-left"}) {
        const QJsonObject entry = listedEntry(reply, other);
        QVERIFY2(!entry.isEmpty() && !entry.contains("running") && !entry.contains("node"), qPrintable(compact(entry)));
    }
    call("stoprecord");
    reply = call("records");
    QVERIFY2(!listedEntry(reply, "live").isEmpty() && !listedEntry(reply, "live").contains("running"),
             qPrintable(compact(reply)));
}

void TestRecordCommands::listingSettlesOnlyTheProgramsOwnCrashLeftovers()
{
    // The files a start killed within its first record leaves: the header alone,
    // as a writer never closed leaves it, copied out while it is still open.
    QTemporaryDir scratch;
    auto headerOnly = [&scratch](const QString& name) {
        EDFWriter writer(scratch.filePath(name), QList<QString>{"O1", "O2"}, 250.0, {}, {});
        const QByteArray bytes = readFile(scratch.filePath(name));
        writer.close();
        return bytes;
    };
    const QByteArray edf = headerOnly("h.edf");
    const QByteArray bdf = headerOnly("h.raw.bdf");
    // Two signals and the annotation signal; a record of two 250 Hz signals and the annotations.
    const qint64 header = 4 * 256;
    const qint64 record = 2 * 250 * 2 + EdfFileLibrary::AnnotationBytesPerRecord;
    QCOMPARE(edf.size(), header);
    QCOMPARE(bdf.size(), header);

    // Not the program's: uploaded, copied in by hand, another program's file between its writes.
    QCOMPARE(call("records", {{"action", "set"}, {"path", "mine"}, {"extension", "edf"},
                              {"data64", QString::fromLatin1(edf.toBase64())}})
                 .value("result"),
             QJsonValue(true));
    for (const QString& name : {"casex.edf", "UPPER.EDF"})
        QVERIFY(writeFile(data(name), edf));
    QVERIFY(writeFile(data("lone.raw.bdf"), bdf));
    QFile other(data("other.edf"));
    QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(other.write(edf), qint64(edf.size()));

    // The program's own, as a crash leaves them: noted in the journal, the entry never finished.
    const auto folder = std::make_shared<const ConfinedFolder>(context->dataFolder());
    auto makeNoted = [&folder](RecordingJournal& journal, const QString& base,
                               const QList<QPair<QString, QByteArray>>& files) {
        QVERIFY(journal.begin(folder, base + ".log", nullptr));
        for (const auto& [name, bytes] : files) {
            const QString temporary = RecordingJournal::temporaryNameFor(name);
            QVERIFY(journal.noteCreating(name, temporary, nullptr));
            const int fd = folder->openDescriptor(temporary, ConfinedFolder::Mode::CreateNew);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            QVERIFY(journal.noteIdentity(name, fd, nullptr));
            ::close(fd);
            QVERIFY(folder->renameNew(temporary, name));
        }
    };
    // Its event log made after them, as the program makes it (noted in the journal), with its first lines.
    auto leaveCrashed = [this, &makeNoted](const QString& base, const QList<QPair<QString, QByteArray>>& files,
                                           const QByteArray& logLines = {}) {
        RecordingJournal journal;
        makeNoted(journal, base, files);
        if (logLines.isEmpty())
            return;
        QVERIFY(journal.createLog(nullptr));
        QFile log(data(base + ".log"));
        QVERIFY(log.open(QIODevice::Append));
        QCOMPARE(log.write(logLines), logLines.size());
    };
    QVERIFY(writeFile(data("crashed.kvd"), "K"));
    leaveCrashed("crashed", {{"crashed.edf", edf}, {"crashed.raw.bdf", bdf}}, "1\tDate\tx\r\n");
    // Crashed before it made its event log.
    leaveCrashed("bare", {{"bare.edf", edf}});
    // Crashed, and its event log replaced since by an upload: the user's file now.
    leaveCrashed("uploaded", {{"uploaded.edf", edf}}, "1\tDate\ty\r\n");
    const QByteArray uploadedLog = "the user's own notes\r\n";
    QCOMPARE(call("records", {{"action", "set"}, {"path", "uploaded"}, {"extension", "log"},
                              {"data", QString::fromLatin1(uploadedLog)}})
                 .value("result"),
             QJsonValue(true));
    // Killed between the write of its third record (and a part of the fourth) and the count.
    QByteArray counted = edf + QByteArray(3 * record + 10, '\x01');
    counted.replace(236, 8, "2       ");
    leaveCrashed("counted", {{"counted.edf", counted}});
    // Crashed, and the name given to a file of the user's since: another file, left alone.
    leaveCrashed("replaced", {{"replaced.edf", edf}});
    QVERIFY(QFile::remove(data("replaced.edf")));
    QVERIFY(writeFile(data("replaced.edf"), edf));
    // A start under way or a recording of another copy of the program: its entry is held.
    std::optional<RecordingJournal> starting(std::in_place);
    makeNoted(*starting, "starting", {{"starting.edf", edf}});
    // A recording that runs, paused before its first record: its file is the header alone.
    core->enableRecordRawEDF(true);
    const QString live = startRecording("live");
    QVERIFY(core->pauseRecord());
    QCOMPARE(QFileInfo(live + ".edf").size(), header);
    QCOMPARE(QFileInfo(live + ".raw.bdf").size(), header);

    const QJsonObject reply = call("records");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(compact(listedEntry(reply, "crashed")), QString(R"({"files":["kvd","log"],"path":"crashed"})"));
    QCOMPARE(compact(listedEntry(reply, "bare")), QString(R"({"files":["log"],"path":"bare"})"));
    QCOMPARE(compact(listedEntry(reply, "uploaded")), QString(R"({"files":["log"],"path":"uploaded"})"));
    QCOMPARE(compact(listedEntry(reply, "counted")),
             QString(R"({"files":["edf","log"],"path":"counted","signalSeconds":3})"));
    for (const QString& kept : {"mine", "casex", "replaced", "starting", "other"})
        QCOMPARE(compact(listedEntry(reply, kept)),
                 QString(R"({"files":["edf"],"path":"%1","signalSeconds":0})").arg(kept));
    QCOMPARE(listedEntry(reply, "UPPER").value("files").toArray().size(), 1);
    QCOMPARE(compact(listedEntry(reply, "lone")), QString(R"({"files":["bdf"],"path":"lone"})"));
    const QJsonArray liveFiles = listedEntry(reply, "live").value("files").toArray();
    QVERIFY2(liveFiles.contains("edf") && liveFiles.contains("bdf"), qPrintable(compact(liveFiles)));
    for (const QString& gone : {"crashed.edf", "crashed.raw.bdf", "bare.edf", "uploaded.edf"})
        QVERIFY2(!QFileInfo::exists(data(gone)), qPrintable(gone));
    // Every file not the program's is as it was, with no event log made for it.
    for (const QString& kept : {"mine.edf", "casex.edf", "UPPER.EDF", "replaced.edf", "starting.edf"})
        QCOMPARE(readFile(data(kept)), edf);
    QCOMPARE(readFile(data("lone.raw.bdf")), bdf);
    QCOMPARE(readFile(data("uploaded.log")), uploadedLog);
    for (const QString& noLog : {"mine", "casex", "UPPER", "lone", "replaced", "starting", "other"})
        QVERIFY2(!QFileInfo::exists(data(noLog + ".log")), qPrintable(noLog));
    QVERIFY(QFileInfo::exists(live + ".edf") && QFileInfo::exists(live + ".raw.bdf"));
    // The other program's records land in the file that is listed, not in one removed under it.
    QCOMPARE(other.write(QByteArray(2 * record, '\x02')), 2 * record);
    other.close();
    QCOMPARE(QFileInfo(data("other.edf")).size(), header + 2 * record);

    // Its records kept, counted, and the part of a record cut away.
    const QByteArray repaired = readFile(data("counted.edf"));
    QCOMPARE(repaired.size(), header + 3 * record);
    QCOMPARE(repaired.mid(236, 8), QByteArray("3       "));
    QCOMPARE(repaired.mid(header), counted.mid(header, 3 * record));

    // One line each in the recording's own event log, in its form: time, type, value, tabs, CR LF.
    const QStringList lines = QString::fromUtf8(readFile(data("crashed.log"))).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QString("1\tDate\tx"));
    QStringList removed;
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.split('\t');
        QCOMPARE(fields.size(), 3);
        QVERIFY(fields.at(0).toLongLong() > 0);
        QCOMPARE(fields.at(1), QString("EMPTY_SIGNAL_REMOVED"));
        removed << fields.at(2);
    }
    removed.sort();
    QCOMPARE(removed, (QStringList{"crashed.edf held no record of signal (the recording ended within its first "
                                   "record); removed",
                                   "crashed.raw.bdf held no record of signal (the recording ended within its "
                                   "first record); removed"}));
    QVERIFY(readFile(data("bare.log")).contains("\tEMPTY_SIGNAL_REMOVED\tbare.edf held no record"));
    QVERIFY(readFile(data("counted.log"))
                .contains("\tSIGNAL_FILE_REPAIRED\tcounted.edf was left open (the recording ended without closing "
                          "it): its header counted 2 records, it holds 3 whole; it now counts 3"));

    // The next listing finds nothing more to do.
    const QByteArray log = readFile(data("crashed.log"));
    QCOMPARE(compact(call("records").value("files")), compact(reply.value("files")));
    QCOMPARE(readFile(data("crashed.log")), log);
    QCOMPARE(readFile(data("uploaded.log")), uploadedLog);

    // Once the entry is no longer held (its program ended), its header-only file goes too.
    starting.reset();
    QCOMPARE(compact(listedEntry(call("records"), "starting")), QString(R"({"files":["log"],"path":"starting"})"));
    QVERIFY(QFileInfo::exists(data("mine.edf")));
}

// The journal decides which files a crash left; a client that could write or
// delete there could make the next listing settle files the program never made.
void TestRecordCommands::recordsNeverReachIntoTheJournal()
{
    QVERIFY(QDir().mkpath(data(".kelvora-journal")));
    QVERIFY(writeFile(data(".kelvora-journal/entry.log"), "kept"));
    const QList<QJsonObject> asks{
        {{"action", "set"}, {"path", ".kelvora-journal/x"}, {"extension", "log"}, {"data", "forged"}},
        {{"action", "set"}, {"path", ".KELVORA-JOURNAL/x"}, {"extension", "log"}, {"data", "forged"}},
        {{"action", "delete"}, {"path", ".kelvora-journal/entry"}},
        {{"action", "get"}, {"path", ".kelvora-journal/entry"}},
    };
    for (const QJsonObject& ask : asks) {
        const QJsonObject reply = call("records", ask);
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QVERIFY2(reply.value("error").toString().contains("journal"), qPrintable(reply.value("error").toString()));
    }
    QCOMPARE(QDir(data(".kelvora-journal")).entryList(QDir::Files), QStringList{"entry.log"});
    QCOMPARE(readFile(data(".kelvora-journal/entry.log")), QByteArray("kept"));
}

void TestRecordCommands::listingOfAnUnreadableDataFolderSaysWhy()
{
    // The data folder replaced by a plain file: never an empty list that looks like an empty folder.
    const QString folder = QDir::cleanPath(context->dataFolder());
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(writeFile(folder, "not a folder"));
    const QJsonObject reply = call("records");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("files"), QJsonValue(QJsonArray()));
    QCOMPARE(reply.value("error").toString(), QString("The data folder cannot be read: Not a directory"));
    QVERIFY(QFile::remove(folder));
    // A data folder not made yet holds no recording: an empty list, as ever.
    const QJsonObject empty = call("records");
    QCOMPARE(empty.value("result"), QJsonValue(true));
    QCOMPARE(empty.value("files"), QJsonValue(QJsonArray()));
    QVERIFY(!empty.contains("error"));
}

void TestRecordCommands::recordsSetWritesWholeFilesOnly()
{
    QVERIFY(writeFile(data("side.kvx"), "old"));
    QJsonObject reply = call("records", {{"action", "set"}, {"path", "side"}, {"extension", "kvx"}, {"data", "new"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(readFile(data("side.kvx")), QByteArray("new"));

    // The disk fills up in the middle of the write: the old file stays whole,
    // and the answer says nothing was written.
    {
        FileSizeLimit limit(100);
        QVERIFY(limit.active);
        reply = call("records", {{"action", "set"}, {"path", "side"}, {"extension", "kvx"},
                                 {"data", QString(1000, 'z')}});
    }
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY2(reply.value("error").toString().startsWith("The file could not be written: "),
             qPrintable(reply.value("error").toString()));
    QCOMPARE(readFile(data("side.kvx")), QByteArray("new"));
    QCOMPARE(QDir(context->dataFolder()).entryList(QDir::Files), QStringList{"side.kvx"});

    // A name whose folder is a file.
    QVERIFY(writeFile(data("plain"), "x"));
    reply = call("records", {{"action", "set"}, {"path", "plain/side"}, {"extension", "kvx"}, {"data", "new"}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY(reply.value("error").toString().startsWith("The file could not be written: "));
}

void TestRecordCommands::runningRecordingIsNeitherOverwrittenNorDeleted()
{
    const QString base = startRecording("live");
    QVERIFY(core->isRecording());
    const QByteArray log = readFile(base + ".log");
    QVERIFY(!log.isEmpty());
    const QString refused = "These are the files of a recording that is starting or in progress; stop it first";

    for (const QString& extension : {"log", "edf", "kvx", "gamelog"}) {
        const QJsonObject reply =
            call("records", {{"action", "set"}, {"path", "live"}, {"extension", extension}, {"data", "x"}});
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error"), QJsonValue(refused));
    }
    // Spelled another way, or reached through a link, it is the same recording.
    QVERIFY(QFile::link(base + ".log", data("alias.log")));
    QCOMPARE(call("records", {{"action", "set"}, {"path", "./live"}, {"extension", "log"}, {"data", "x"}})
                 .value("error"),
             QJsonValue(refused));
    QCOMPARE(call("records", {{"action", "set"}, {"path", "alias"}, {"extension", "log"}, {"data", "x"}})
                 .value("error"),
             QJsonValue(refused));
    QCOMPARE(call("records", {{"action", "delete"}, {"path", "live"}}).value("error"), QJsonValue(refused));
    QCOMPARE(call("records", {{"action", "delete"}, {"path", "live"}, {"extension", "log"}}).value("error"),
             QJsonValue(refused));
    QVERIFY(readFile(base + ".log").startsWith(log));
    QVERIFY(QFileInfo::exists(base + ".edf"));

    // Reading it is fine, and so is another recording's side file.
    QCOMPARE(call("records", {{"action", "get"}, {"path", "live"}, {"extension", "log"}}).value("result"),
             QJsonValue(true));
    QCOMPARE(call("records", {{"action", "set"}, {"path", "liveother"}, {"extension", "kvx"}, {"data", "x"}})
                 .value("result"),
             QJsonValue(true));

    // Once stopped, the files are the user's to change.
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    QCOMPARE(call("records", {{"action", "set"}, {"path", "live"}, {"extension", "kvx"}, {"data", "x"}})
                 .value("result"),
             QJsonValue(true));
    QCOMPARE(call("records", {{"action", "delete"}, {"path", "live"}}).value("result"), QJsonValue(true));
    QVERIFY(!QFileInfo::exists(base + ".edf"));
}

// A recording holds its own name, matched whole: while "sim.raw" records,
// the files of an earlier recording "sim" are the user's to change.
void TestRecordCommands::heldNamesAreMatchedWhole()
{
    QVERIFY(writeFile(data("sim.edf"), "EARLIER"));
    QVERIFY(writeFile(data("sim.log"), "EARLIER"));
    const QString base = startRecording("sim.raw");
    QVERIFY(core->isRecording());
    QVERIFY(base.endsWith("/sim.raw"));

    QJsonObject reply = call("records", {{"action", "set"}, {"path", "sim"}, {"extension", "kvx"}, {"data", "x"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    reply = call("records", {{"action", "delete"}, {"path", "sim"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY2(!reply.contains("error"), qPrintable(reply.value("error").toString()));
    QVERIFY(!QFile::exists(data("sim.edf")) && !QFile::exists(data("sim.kvx")));
    // The recording's own files are still refused, and still there.
    reply = call("records", {{"action", "delete"}, {"path", "sim.raw"}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"),
             QJsonValue("These are the files of a recording that is starting or in progress; stop it first"));
    QVERIFY(QFile::exists(base + ".edf") && QFile::exists(base + ".log"));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
}

void TestRecordCommands::recordsGetRefusesRepliesPastTheBound()
{
    QFile big(data("big.edf"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(RecordFiles::MaxReplyFileBytes - 10)); // sparse
    big.close();
    QVERIFY(writeFile(data("big.log"), QByteArray(20, 'x')));

    QJsonObject reply = call("records", {{"action", "get"}, {"path", "big"}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"),
             QJsonValue("The files hold more than 256 MiB, too much for one reply; ask for fewer extensions"));
    QVERIFY(!reply.contains("files"));

    reply = call("records", {{"action", "get"}, {"path", "big"}, {"extension", "log"}});
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("files").toObject().keys(), QStringList{"log"});
}

void TestRecordCommands::userRecordsFromEventLogs()
{
    // Whole, with CRLF line ends and a type in other letter case.
    QVERIFY(writeFile(data("2024.01.01-10.00.00.000.edf"), "E"));
    QVERIFY(writeFile(data("2024.01.01-10.00.00.000.log"),
                      "1\tDevice\tGeneratorDevice\r\n2\tDate\t2024-01-01T10:00:00.000\r\n"
                      "3\tTimestamp\t1704103200000\r\n4\tguid\tabc-123\r\n5\tUser\tAlice\r\n"
                      "6\tUser\tBob\r\n"));
    // LF only, no device; the value is the third field, not the rest of the line.
    QVERIFY(writeFile(data("B.EDF"), "E"));
    QVERIFY(writeFile(data("B.log"), "1\tGUID\tg2\n2\tUser\tCarol\textra\n3\tDate\td\n4\tTimestamp\t5"));
    // No user: left out.
    QVERIFY(writeFile(data("c.edf"), "E"));
    QVERIFY(writeFile(data("c.log"), "1\tGUID\tg\r\n2\tDate\td\r\n3\tTimestamp\t1\r\n4\tDevice\tX\r\n"));
    // No log at all, or a log that is a link out of the folder: left out.
    QVERIFY(writeFile(data("d.edf"), "E"));
    QVERIFY(writeFile(data("e.edf"), "E"));
    QVERIFY(writeFile(outside->filePath("e.log"), "1\tGUID\tg\n2\tUser\tU\n3\tDate\td\n4\tTimestamp\t1\n"));
    QVERIFY(QFile::link(outside->filePath("e.log"), data("e.log")));
    // A log without its EDF is no recording.
    QVERIFY(writeFile(data("f.log"), "1\tGUID\tg\n2\tUser\tU\n3\tDate\td\n4\tTimestamp\t1\n"));

    const QJsonObject reply = call("getuserrecords");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(compact(reply.value("files")),
             QStringLiteral(R"([{"Date":"2024-01-01T10:00:00.000","Device":"GeneratorDevice","GUID":"abc-123",)"
                            R"("Timestamp":"1704103200000","User":"Alice"},)"
                            R"({"Date":"d","GUID":"g2","Timestamp":"5","User":"Carol"}])"));

    QDir(context->dataFolder()).removeRecursively();
    QDir().mkpath(context->dataFolder());
    QCOMPARE(compact(call("getuserrecords").value("files")), QStringLiteral("[]"));
}

void TestRecordCommands::existingFilesStaysInItsStore_data()
{
    QTest::addColumn<QString>("args"); // query form
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("files"); // compact JSON of "files" or "-"
    QTest::addColumn<QString>("error"); // "-" for none

    const auto outside = [](const char* argument) {
        return QString("'%1' must name a place inside the file store").arg(argument);
    };
    QTest::newRow("list all") << "" << true << R"(["a.txt","sub","sub/b.json"])" << "-";
    QTest::newRow("list one type") << "ext=JSON" << true << R"(["sub/b.json"])" << "-";
    QTest::newRow("list flat") << "nonrecursive" << true << R"(["a.txt","sub"])" << "-";
    QTest::newRow("list a folder") << "folder=sub" << true << R"(["sub/b.json"])" << "-";
    QTest::newRow("list outside") << "folder=../.." << false << "-" << outside("folder");
    QTest::newRow("create folder") << "createFolder=new/deeper" << true << "-" << "-";
    QTest::newRow("create outside") << "createFolder=../new" << false << "-" << outside("createFolder");
    QTest::newRow("write file") << "writeFile&filename=sub/c.txt&filebody=Yw==" << true << "-" << "-";
    QTest::newRow("write outside") << "writeFile&filename=../../c.txt&filebody=Yw==" << false << "-"
                                   << outside("filename");
    QTest::newRow("write absolute") << "writeFile&filename=/tmp/c.txt&filebody=Yw==" << false << "-"
                                    << outside("filename");
    // Asked to write, never answered with a listing.
    QTest::newRow("write without a name") << "writeFile&filebody=Yw==" << false << "-"
                                          << "Provide 'filename' and the file in 'filebody' (Base64) or the "
                                             "request's body";
    QTest::newRow("write without a file") << "writeFile&filename=d.txt" << false << "-"
                                          << "Provide 'filename' and the file in 'filebody' (Base64) or the "
                                             "request's body";
    QTest::newRow("remove file") << "removeFile=a.txt" << true << "-" << "-";
    QTest::newRow("remove a missing file") << "removeFile=none.txt" << false << "-"
                                           << "The file could not be removed: No such file or directory";
    QTest::newRow("remove outside") << "removeFile=../index.html" << false << "-" << outside("removeFile");
    QTest::newRow("clean folder") << "cleanFolder=sub" << true << "-" << "-";
    QTest::newRow("clean the store itself") << "cleanFolder=." << false << "-" << outside("cleanFolder");
    QTest::newRow("clean outside") << "cleanFolder=.." << false << "-" << outside("cleanFolder");
}

void TestRecordCommands::existingFilesStaysInItsStore()
{
    QFETCH(QString, args);
    QFETCH(bool, result);
    QFETCH(QString, files);
    QFETCH(QString, error);

    const QString store = context->webFolder() + "files/";
    QVERIFY(QDir().mkpath(store + "sub"));
    QVERIFY(writeFile(store + "a.txt", "a"));
    QVERIFY(writeFile(store + "sub/b.json", "{}"));
    QVERIFY(writeFile(context->webFolder() + "index.html", "page"));

    ExistingFiles command(context);
    QCOMPARE(command.name(), QStringLiteral("existingfiles"));
    QVERIFY(command.isSecret());
    QMap<QString, QString> map;
    for (const QString& item : args.split('&', Qt::SkipEmptyParts))
        map.insert(item.section('=', 0, 0), item.section('=', 1));
    QJsonObject reply;
    QCOMPARE(command.processCommand(ReferrerMessage, reply, map), result);
    QCOMPARE(reply.contains("files") ? compact(reply.value("files")) : QString("-"), files);
    QCOMPARE(reply.contains("error") ? reply.value("error").toString() : QString("-"), error);

    QCOMPARE(readFile(context->webFolder() + "index.html"), QByteArray("page"));
    QVERIFY(!QFileInfo::exists(context->folder() + "/c.txt") && !QFileInfo::exists(context->folder() + "/new"));
    QVERIFY(QFileInfo::exists(store));
    const QString row = QTest::currentDataTag();
    if (row == "write file")
        QCOMPARE(readFile(store + "sub/c.txt"), QByteArray("c"));
    if (row == "create folder")
        QVERIFY(QFileInfo(store + "new/deeper").isDir());
    if (row == "remove file")
        QVERIFY(!QFileInfo::exists(store + "a.txt"));
    if (row == "clean folder")
        QVERIFY(!QFileInfo::exists(store + "sub"));

    // An HTTP body is written as it came.
    QMap<QString, QString> bodyArgs{{"writeFile", ""}, {"filename", "posted.bin"}};
    QByteArray body("\x00\x01", 2);
    QVERIFY(command.processCommandWithBody(ReferrerHttp, reply, bodyArgs, body));
    QCOMPARE(readFile(store + "posted.bin"), body);
}

QTEST_GUILESS_MAIN(TestRecordCommands)
#include "tst_recordcommands.moc"
