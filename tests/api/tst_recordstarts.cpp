// "startrecord" answers as the start ends: slots started in one WebSocket
// batch record under names of their own, one name started twice in a batch
// is taken once, a start that can be known to fail is refused in its answer
// and never stops the recording that runs, and a posted start that fails
// after all is told by the node's next answers. The name a start holds is
// held against the file commands from its answer on, a stop sent after a
// start stops what that start began, and a marker, a pause, a log item, an
// added file or a status read sent after a start finds the recording that
// start began.
#include "dudedecore.h"
#include "edfreader.h"
#include "fakeapplicationcontext.h"
#include "filesizelimit.h"
#include "kelvoradataserver.h"
#include "rawhttp.h"
#include "rawwebsocket.h"
#include "virtualdevicessettings.h"
#include "wsclient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>
#include <QtTest>

#include <future>
#include <climits>
#include <unistd.h>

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

QByteArray field(const QByteArray& text, int width)
{
    return text.leftJustified(width, ' ', true);
}

// A plain EDF file of one channel: `records` records of `samples` samples in
// `duration` seconds each.
QByteArray plainEdf(int samples, const QByteArray& duration, int records)
{
    QByteArray out = field("0", 8) + field("X", 80) + field("X", 80) + field("05.03.24", 8) + field("10.20.30", 8)
        + field("512", 8) + field("", 44) + field(QByteArray::number(records), 8) + field(duration, 8)
        + field("1", 4);
    out += field("O1", 16) + field("", 80) + field("uV", 8) + field("-100", 8) + field("100", 8)
        + field("-32768", 8) + field("32767", 8) + field("", 80) + field(QByteArray::number(samples), 8)
        + field("", 32);
    for (qint64 i = 0; i < qint64(records) * samples; ++i)
        out += QByteArray("\x10\x00", 2);
    return out;
}

// Each annotation's text and onset in ms, as the file holds them (empty when it does not open).
QMap<QString, qint64> annotationOnsetsMs(const QString& path)
{
    EDFReader reader(path);
    QMap<QString, qint64> onsets;
    if (!reader.open())
        return onsets;
    QList<EdfFileLibrary::edf_annotation_struct> list;
    reader.getAnnotationList(list);
    for (const auto& a : list)
        onsets.insert(QString::fromUtf8(a.annotation), a.onset / 10000);
    return onsets;
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// At 0.5 Hz: records of two seconds with one sample each.
QByteArray halfHertzEdf()
{
    return plainEdf(1, "2", 8);
}

} // namespace

class TestRecordStarts : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void slotsStartedInOneBatchRecordUnderNamesOfTheirOwn();
    void oneNameStartedTwiceInOneBatchIsTakenOnce();
    void failedStartNeverStopsTheRunningRecording();
    void startsKnownToFailAreRefused_data();
    void startsKnownToFailAreRefused();
    void namesWithALoneSurrogateAreRefused_data();
    void namesWithALoneSurrogateAreRefused();
    void rateBelowOneHertzIsRefused();
    void ratesWithoutAnExactShortRecordAreRefused_data();
    void ratesWithoutAnExactShortRecordAreRefused();
    void oddRateRecordingSaysWhatWasWritten();
    void postedStartThatFailsIsToldByTheNextAnswers_data();
    void postedStartThatFailsIsToldByTheNextAnswers();
    void heldNameRefusesFileCommands_data();
    void heldNameRefusesFileCommands();
    void stopSentAfterAStartStopsIt_data();
    void stopSentAfterAStartStopsIt();
    void namesTooLongForTheFileSystemAreRefused_data();
    void namesTooLongForTheFileSystemAreRefused();
    void answersNameFilesInsideTheDataFolder_data();
    void answersNameFilesInsideTheDataFolder();
    void markersSentAfterAStartArePlacedInItsRecording_data();
    void markersSentAfterAStartArePlacedInItsRecording();
    void markersSentAfterAStartOnFreshServers();
    void markersAroundAStartInOneWrite_data();
    void markersAroundAStartInOneWrite();
    void commandsSentAfterAStartActOnItsRecording_data();
    void commandsSentAfterAStartActOnItsRecording();
    void answersAfterAStartThatFailsSayIt();
    void fileAfterAStartThatLeftNoRecordingStaysOffTheLastOne_data();
    void fileAfterAStartThatLeftNoRecordingStaysOffTheLastOne();
    void longestNamesTakeTheirSideFiles_data();
    void longestNamesTakeTheirSideFiles();
    void startOnAFullDiskSaysWhy_data();
    void startOnAFullDiskSaysWhy();

private:
    // A context of `cores` generator slots and a started server.
    bool setUp(int cores);
    QJsonObject call(const QString& command, QJsonObject args = {});
    // Plays `bytes` (written into the data folder) on the slot's EDF player.
    bool playFile(DudedeCore* core, const QString& name, const QByteArray& bytes);
    // The messages in one TCP write on a fresh WebSocket connection, and
    // their answers in order (an empty object for one that did not come).
    QList<QJsonObject> batch(const QStringList& messages);
    // The answer of one HTTP GET of `target` on a fresh connection.
    QJsonObject httpCall(const QByteArray& target);
    // A JSON message as the HTTP GET target that carries it ("/command?key=value...").
    static QByteArray httpTarget(const QString& message);
    // Blocks the core's thread until the returned promise is set.
    static std::promise<void> holdThreadOf(DudedeCore* core);
    QString data(const QString& name) const { return context->dataFolder() + name; }
    // The bytes of the longest recording name this file system takes (its longest file: ".raw.bdf").
    int longestNameBytes() const;

    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

bool TestRecordStarts::setUp(int cores)
{
    context = new FakeApplicationContext(cores, true);
    server = new KelvoraDataServer(context, 0, 0, QString());
    if (!context->isValid() || !server->start())
        return false;
    for (int i = 0; i < cores; ++i) {
        if (!QTest::qWaitFor([&] { return context->core(i)->isDeviceStarted(); }, 10000))
            return false;
    }
    return true;
}

void TestRecordStarts::cleanup()
{
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
}

QJsonObject TestRecordStarts::call(const QString& command, QJsonObject args)
{
    args.insert("command", command);
    return server->processAnyMessage(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), {});
}

bool TestRecordStarts::playFile(DudedeCore* core, const QString& name, const QByteArray& bytes)
{
    // The player reads files of the data folder only.
    const QString edf = data("player/" + name);
    if (!QDir(context->dataFolder()).mkpath("player") || !writeFile(edf, bytes))
        return false;
    context->virtualDevicesSettings()->setEDFPath(edf);
    bool started = false;
    runOnThreadOf(core, [core, &started] {
        core->startDeviceSearch();
        for (const DeviceInfo& info : core->getFoundDevices()) {
            if (info.name == QLatin1String("EDFVirtualDevice"))
                started = core->startDevice(info, {}, -1);
        }
    });
    return started && QTest::qWaitFor([core] { return core->isDeviceStarted(); }, 15000);
}

QList<QJsonObject> TestRecordStarts::batch(const QStringList& messages)
{
    const quint16 port = quint16(server->portWebSocket());
    RawHttpConnection connection(port);
    connection.write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(port)));
    QList<QJsonObject> answers;
    if (connection.readReply(10000, true).status != 101)
        return answers;
    QByteArray bytes;
    for (const QString& message : messages)
        bytes += RawWebSocket::frame(RawWebSocket::Text, message.toUtf8());
    connection.write(bytes);
    for (qsizetype i = 0; i < messages.size(); ++i)
        answers.append(QJsonDocument::fromJson(connection.readFrame()).object());
    return answers;
}

int TestRecordStarts::longestNameBytes() const
{
    const long nameMax = ::pathconf(QFile::encodeName(context->dataFolder()).constData(), _PC_NAME_MAX);
    return int(nameMax > 0 ? nameMax : 255) - 8;
}

QJsonObject TestRecordStarts::httpCall(const QByteArray& target)
{
    return QJsonDocument::fromJson(rawGet(quint16(server->portHTTP()), target).body).object();
}

QByteArray TestRecordStarts::httpTarget(const QString& message)
{
    QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString command = object.take("command").toString();
    QUrlQuery query;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        query.addQueryItem(it.key(), it.value().toString());
    QByteArray target = "/" + command.toUtf8();
    if (!query.isEmpty())
        target += "?" + query.toString(QUrl::FullyEncoded).toUtf8();
    return target;
}

std::promise<void> TestRecordStarts::holdThreadOf(DudedeCore* core)
{
    std::promise<void> gate;
    QMetaObject::invokeMethod(core, [released = gate.get_future().share()] { released.wait(); },
                              Qt::QueuedConnection);
    return gate;
}

void TestRecordStarts::slotsStartedInOneBatchRecordUnderNamesOfTheirOwn()
{
    const int slotCount = 4;
    QVERIFY(setUp(slotCount));
    // Every slot's clock reads the same millisecond, as it may when a batch
    // reaches the cores together.
    const qint64 sameMoment = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < slotCount; ++i)
        context->core(i)->setClock([sameMoment] { return sameMoment; });
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    for (int i = 0; i < slotCount; ++i)
        client.send(QStringLiteral(R"({"command":"startrecord","node":"%1"})").arg(i));
    QVERIFY(client.waitForTexts(slotCount));
    for (int i = 0; i < slotCount; ++i)
        QCOMPARE(client.text(i).value("result"), QJsonValue(true));

    QSet<QString> bases;
    for (int i = 0; i < slotCount; ++i) {
        DudedeCore* core = context->core(i);
        QTRY_VERIFY_WITH_TIMEOUT(core->isRecording(), 10000);
        QVERIFY(core->startFailure().isEmpty());
        bases.insert(core->lastRecordFileName());
    }
    QCOMPARE(bases.size(), slotCount);
    for (int i = 0; i < slotCount; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(context->core(i)->currentRecordDuration() >= 1.0f, 15000);
    for (int i = 0; i < slotCount; ++i) {
        const QJsonObject reply = call("stoprecord", {{"node", QString::number(i)}});
        QCOMPARE(reply.value("result"), QJsonValue(true));
        QVERIFY2(!reply.contains("error"), qPrintable(reply.value("error").toString()));
        QVERIFY(QFileInfo(context->core(i)->lastRecordFileName() + ".edf").size() > 0);
    }
    QVERIFY(!call("records").contains("failed"));
}

void TestRecordStarts::oneNameStartedTwiceInOneBatchIsTakenOnce()
{
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    client.send(R"({"command":"startrecord","path":"same1"})");
    client.send(R"({"command":"startrecord","path":"same1"})");
    QVERIFY(client.waitForTexts(2));
    QCOMPARE(client.text(0).value("result"), QJsonValue(true));
    QCOMPARE(client.text(1).value("result"), QJsonValue(false));
    QCOMPARE(client.text(1).value("error"),
             QJsonValue("A recording named 'same1' already exists; choose another name"));

    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 2.0f, 15000);
    const QJsonObject reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY2(!reply.contains("error"), qPrintable(reply.value("error").toString()));
    // One recording from one start: one header, no error.
    const QString log = QString::fromUtf8(readFile(data("same1.log")));
    QCOMPARE(log.count("\tDate\t"), 1);
    QVERIFY2(!log.contains("RECORD_ERROR"), qPrintable(log));
}

// A start refused because of a file an earlier recording left behind does
// not stop the recording that runs.
void TestRecordStarts::failedStartNeverStopsTheRunningRecording()
{
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    core->enableRecordRawEDF(true);
    QCOMPARE(call("startrecord", {{"path", "B"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
    QVERIFY(writeFile(data("A.raw.bdf"), "earlier"));
    const QJsonObject reply = call("startrecord", {{"path", "A"}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"), QJsonValue("A recording named 'A' already exists; choose another name"));
    QTest::qWait(200); // a posted start would have run by now
    QVERIFY(core->isRecording());
    QVERIFY(core->lastRecordFileName().endsWith("/B"));
    QVERIFY(!QFile::exists(data("A.edf")));
    QCOMPARE(readFile(data("A.raw.bdf")), QByteArray("earlier"));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
}

void TestRecordStarts::startsKnownToFailAreRefused_data()
{
    QTest::addColumn<QString>("folderState");
    QTest::addColumn<QString>("path");
    QTest::newRow("data folder is a file, time-stamped name") << "file" << "";
    QTest::newRow("data folder is a file, given name") << "file" << "named";
    QTest::newRow("data folder read-only") << "read-only" << "";
    QTest::newRow("subfolder is a file") << "sub is a file" << "sub/named";
}

void TestRecordStarts::startsKnownToFailAreRefused()
{
    QFETCH(QString, folderState);
    QFETCH(QString, path);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    const QString folder = QDir(context->dataFolder()).absolutePath();
    if (folderState == "file") {
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeFile(folder, "not a folder"));
    } else if (folderState == "read-only") {
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QVERIFY(writeFile(data("sub"), "not a folder"));
    }
    // Named as clients name files: relative to the data folder.
    const QString shown = folderState == "sub is a file" ? "the folder sub" : "the data folder";
    for (const bool atOnce : {false, true}) {
        QJsonObject args;
        if (!path.isEmpty())
            args.insert("path", path);
        if (atOnce)
            args.insert("noinvoke", "");
        const QJsonObject reply = call("startrecord", args);
        QCOMPARE(reply.value("result"), QJsonValue(false));
        const QString error = reply.value("error").toString();
        QVERIFY2(error.startsWith("Record could not be started: " + shown + " cannot be"), qPrintable(error));
        // Where the data folder lies on this machine is no client's business.
        QVERIFY2(!error.contains(context->folder()) && !error.contains(QDir(context->folder()).canonicalPath()),
                 qPrintable(error));
    }
    QTest::qWait(200);
    QVERIFY(!core->isRecording());
    QVERIFY(core->startFailure().isEmpty());
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestRecordStarts::namesWithALoneSurrogateAreRefused_data()
{
    QTest::addColumn<QString>("message"); // as a client writes it, with JSON escapes
    QTest::newRow("startrecord, high surrogate") << R"({"command":"startrecord","path":"a\ud800b"})";
    QTest::newRow("startrecord, low surrogate at the end") << R"({"command":"startrecord","path":"sub/a\udc00"})";
    QTest::newRow("startrecord, noinvoke") << R"({"command":"startrecord","path":"a\ud800b","noinvoke":""})";
    QTest::newRow("records set") << R"({"command":"records","action":"set","path":"a\ud800b","extension":"kvx","data":"eA=="})";
}

// A name the disk cannot hold as given (its files would carry U+FFFD where
// the client sent half a surrogate pair) is refused as text settings refuse
// such characters, over the WebSocket as over every path: no file is made,
// nothing records.
void TestRecordStarts::namesWithALoneSurrogateAreRefused()
{
    QFETCH(QString, message);
    QVERIFY(setUp(1));
    const QList<QJsonObject> answers = batch({message});
    QCOMPARE(answers.size(), 1);
    const QJsonObject& reply = answers.first();
    QCOMPARE(reply.value("result"), QJsonValue(false));
    // ("records" refuses a name it cannot use without saying why, as for any such name.)
    if (reply.value("command").toString() == QStringLiteral("startrecord"))
        QVERIFY2(reply.value("error").toString().contains("lone surrogate in name"),
                 qPrintable(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    QTest::qWait(200); // a posted start would have run by now
    QVERIFY(!context->core(0)->isRecording());
    QDirIterator files(context->dataFolder(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList made;
    while (files.hasNext())
        made << files.next();
    QVERIFY2(made.isEmpty(), qPrintable(made.join(", ")));
}

void TestRecordStarts::rateBelowOneHertzIsRefused()
{
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QVERIFY(playFile(core, "slow.edf", halfHertzEdf()));
    QCOMPARE(core->getCurrentDeviceFrequency(), 0.5f);
    for (const bool atOnce : {false, true}) {
        QJsonObject args{{"path", "slow"}};
        if (atOnce)
            args.insert("noinvoke", "");
        const QJsonObject reply = call("startrecord", args);
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error"), QJsonValue("The device delivers 0.5 Hz; a recording needs at least 1 Hz"));
    }
    QTest::qWait(200);
    QVERIFY(!core->isRecording());
    QVERIFY(QDir(context->dataFolder()).entryList(QDir::Files).isEmpty());
}

void TestRecordStarts::ratesWithoutAnExactShortRecordAreRefused_data()
{
    QTest::addColumn<int>("samples"); // per record of the played file
    QTest::addColumn<QByteArray>("duration");
    QTest::addColumn<QString>("rate"); // as the refusal names it
    QTest::newRow("1.1 Hz") << 11 << QByteArray("10") << "1.1";
    QTest::newRow("1.5 Hz") << 3 << QByteArray("2") << "1.5";
    QTest::newRow("250.01 Hz") << 25001 << QByteArray("100") << "250.01";
}

// A rate whose records under a second cannot last whole microseconds would lose
// more than a second at a stop, or carry another rate: refused in the answer,
// nothing created.
void TestRecordStarts::ratesWithoutAnExactShortRecordAreRefused()
{
    QFETCH(int, samples);
    QFETCH(QByteArray, duration);
    QFETCH(QString, rate);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QVERIFY(playFile(core, "odd.edf", plainEdf(samples, duration, 1)));
    QCOMPARE(QString::number(double(core->getCurrentDeviceFrequency()), 'g', 6), rate);
    for (const bool atOnce : {false, true}) {
        QJsonObject args{{"path", "odd"}};
        if (atOnce)
            args.insert("noinvoke", "");
        const QJsonObject reply = call("startrecord", args);
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error").toString(),
                 "The recording cannot start: a sampling rate of " + rate
                     + " Hz cannot be recorded: no record of at most one second holds a whole number of its "
                       "samples in a duration of whole microseconds, which a file must state exactly to keep "
                       "the rate");
    }
    QTest::qWait(200);
    QVERIFY(!core->isRecording());
    QVERIFY(core->startFailure().isEmpty());
    QVERIFY(QDir(context->dataFolder()).entryList(QDir::Files).isEmpty());
}

// 1000/7 Hz (a file of 1000 samples in 7-s records) records in 142 samples of
// 0.994 s: the stop loses less than one record and says what went into the file.
void TestRecordStarts::oddRateRecordingSaysWhatWasWritten()
{
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QVERIFY(playFile(core, "odd.edf", plainEdf(1000, "7", 2)));
    QCOMPARE(core->getCurrentDeviceFrequency(), float(1000.0 / 7.0));
    QCOMPARE(call("startrecord", {{"path", "odd"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 2.5f, 20000);
    const double before = double(core->currentRecordDuration());
    const QJsonObject reply = call("stoprecord");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY2(!reply.contains("error"), qPrintable(reply.value("error").toString()));

    EDFReader reader(data("odd.edf"));
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    QCOMPARE(reader.samplingRate(), float(1000.0 / 7.0));
    QCOMPARE(reader.lengthSamples() % 142, 0u);
    const double seconds = reader.getSeconds();
    // All but the unfinished last record, which is under a second.
    QVERIFY2(seconds > before - 0.994, qPrintable(QStringLiteral("%1 of %2 s").arg(seconds).arg(before)));
    QCOMPARE(reply.value("signalSeconds").toDouble(), seconds);
    QCOMPARE(reply.value("written").toString(),
             QStringLiteral("%1 s of signal went into odd.edf, in records of 0.994 s; the samples after the last "
                            "whole record (less than 0.994 s) were not written")
                 .arg(QString::number(seconds, 'g', 15)));
    QFile header(data("odd.edf"));
    QVERIFY(header.open(QIODevice::ReadOnly));
    QCOMPARE(header.read(256).mid(244, 8), QByteArray("0.994   "));
}

void TestRecordStarts::postedStartThatFailsIsToldByTheNextAnswers_data()
{
    QTest::addColumn<bool>("whileRecording");
    QTest::newRow("nothing records") << false;
    QTest::newRow("another recording runs") << true;
}

// The checks pass and the answer is true; before the core runs the start,
// another program creates a file of that name. The start fails without
// touching it, and the node's next answers say so.
void TestRecordStarts::postedStartThatFailsIsToldByTheNextAnswers()
{
    QFETCH(bool, whileRecording);
    QVERIFY(setUp(2));
    DudedeCore* core = context->core(1);
    const QJsonObject node{{"node", "1"}};
    if (whileRecording)
        QCOMPARE(call("startrecord", {{"node", "1"}, {"path", "running"}, {"noinvoke", ""}}).value("result"),
                 QJsonValue(true));

    // The core's thread is busy while the start is answered and posted.
    std::promise<void> gate;
    QMetaObject::invokeMethod(core, [released = gate.get_future().share()] { released.wait(); },
                              Qt::QueuedConnection);
    QCOMPARE(call("startrecord", {{"node", "1"}, {"path", "late"}}).value("result"), QJsonValue(true));
    QVERIFY(writeFile(data("late.edf"), "another program's"));
    gate.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!core->startFailure().isEmpty(), 10000);
    const QString why = "cannot create late.edf";
    const QString told = core->startFailure();
    QVERIFY2(told.startsWith("Recording 'late' did not start: " + why + ": "), qPrintable(told));
    QCOMPARE(readFile(data("late.edf")), QByteArray("another program's"));
    QCOMPARE(core->isRecording(), whileRecording);

    // The state of the node says it while nothing records.
    const QJsonObject status = call("currentdeviceinfo", node);
    QCOMPARE(status.value("result"), QJsonValue(true));
    if (whileRecording)
        QVERIFY(!status.contains("recordError"));
    else
        QCOMPARE(status.value("recordError"), QJsonValue(told));
    // The listing, for every node.
    const QJsonArray failed = call("records").value("failed").toArray();
    QCOMPARE(failed.size(), 1);
    const QString reason = told.mid(QStringLiteral("Recording 'late' did not start: ").size());
    QCOMPARE(failed.at(0).toObject(), (QJsonObject{{"path", "late"}, {"node", 1}, {"error", reason}}));
    QVERIFY(!call("currentdeviceinfo", {{"node", "0"}}).contains("recordError"));

    // The next stop says it, once.
    QJsonObject reply = call("stoprecord", node);
    if (whileRecording) {
        QCOMPARE(reply.value("baseName"), QJsonValue("running"));
        QVERIFY2(reply.value("error").toString().startsWith(told + ". "), qPrintable(reply.value("error").toString()));
    } else {
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error"), QJsonValue(told));
    }
    reply = call("stoprecord", node);
    QCOMPARE(reply.value("error"), QJsonValue("Record has not been started"));

    // A start that succeeds ends the state's report; the listing keeps its history.
    QCOMPARE(call("startrecord", {{"node", "1"}, {"path", "fine"}, {"noinvoke", ""}}).value("result"),
             QJsonValue(true));
    QVERIFY(!call("currentdeviceinfo", node).contains("recordError"));
    QCOMPARE(call("records").value("failed").toArray().size(), 1);
}

void TestRecordStarts::heldNameRefusesFileCommands_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("inOneWrite"); // else one call after the other, as sequential HTTP requests
    const QList<QPair<QString, QString>> commands = {
        {"set edf", R"({"command":"records","action":"set","path":"held","extension":"edf","data":"UPLOAD!"})"},
        {"set log", R"({"command":"records","action":"set","path":"held","extension":"log","data":"UPLOAD!"})"},
        {"set side file", R"({"command":"records","action":"set","path":"held","extension":"kvx","data":"{}"})"},
        {"delete all", R"({"command":"records","action":"delete","path":"held"})"},
        {"delete the signal", R"({"command":"records","action":"delete","path":"held","extension":"edf"})"},
    };
    for (const auto& [name, message] : commands) {
        QTest::addRow("%s, in one write", qPrintable(name)) << message << true;
        QTest::addRow("%s, one after the other", qPrintable(name)) << message << false;
    }
}

// The name "startrecord" holds is the recording's from its answer on, before
// the core has run the start: "records" "set" and "delete" refuse every file
// of it, and the recording's files stay its own.
void TestRecordStarts::heldNameRefusesFileCommands()
{
    QFETCH(QString, message);
    QFETCH(bool, inOneWrite);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    const QString start = R"({"command":"startrecord","path":"held"})";
    const QString version = R"({"command":"version"})";
    QJsonObject reply;
    if (inOneWrite) {
        const QList<QJsonObject> answers = batch({start, version, version, version, message});
        QCOMPARE(answers.size(), 5);
        QCOMPARE(answers.first().value("result"), QJsonValue(true));
        reply = answers.last();
    } else {
        QCOMPARE(server->processAnyMessage(start, {}).value("result"), QJsonValue(true));
        reply = server->processAnyMessage(message, {});
    }
    QCOMPARE(reply.value("command"), QJsonValue("records"));
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error"),
             QJsonValue("These are the files of a recording that is starting or in progress; stop it first"));

    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QVERIFY(core->startFailure().isEmpty());
    const QJsonObject stopped = call("stoprecord");
    QCOMPARE(stopped.value("result"), QJsonValue(true));
    QVERIFY2(!stopped.contains("error"), qPrintable(stopped.value("error").toString()));
    // The files are the recording's: a whole EDF+ header, a log that begins with the device.
    const QByteArray edf = readFile(data("held.edf"));
    QVERIFY2(edf.size() > 256 && edf.startsWith("0       "), edf.left(64).constData());
    QVERIFY(readFile(data("held.log")).contains("\tDate\t"));
    QVERIFY(!readFile(data("held.log")).contains("UPLOAD"));
    QVERIFY(!QFile::exists(data("held.kvx")));
    // Once closed, the name is free for the file commands again.
    QCOMPARE(server->processAnyMessage(message, {}).value("result"), QJsonValue(true));
}

void TestRecordStarts::stopSentAfterAStartStopsIt_data()
{
    QTest::addColumn<bool>("coreBusy");       // the core's thread works on something else meanwhile
    QTest::addColumn<bool>("earlierRunning"); // another recording runs when the batch comes
    QTest::newRow("core busy, nothing recording") << true << false;
    QTest::newRow("core busy, another recording runs") << true << true;
    QTest::newRow("core free, nothing recording") << false << false;
    QTest::newRow("core free, another recording runs") << false << true;
}

// [startrecord, stoprecord] in one WebSocket write: the stop follows the
// start it was sent after, whenever the core's thread comes to run the start.
void TestRecordStarts::stopSentAfterAStartStopsIt()
{
    QFETCH(bool, coreBusy);
    QFETCH(bool, earlierRunning);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    if (earlierRunning) {
        QCOMPARE(call("startrecord", {{"path", "earlier"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    }
    std::promise<void> gate;
    if (coreBusy)
        QMetaObject::invokeMethod(core, [released = gate.get_future().share()] { released.wait(); },
                                  Qt::QueuedConnection);
    const QList<QJsonObject> answers =
        batch({R"({"command":"startrecord","path":"quick"})", R"({"command":"stoprecord"})"});
    if (coreBusy)
        gate.set_value();
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0).value("result"), QJsonValue(true));
    const QJsonObject stopped = answers.at(1);
    QCOMPARE(stopped.value("command"), QJsonValue("stoprecord"));
    const QString cancelled = "Recording 'quick' was stopped before it started: no file was written";
    if (coreBusy) {
        // The start had not run: it never will.
        QCOMPARE(stopped.value("result"), QJsonValue(earlierRunning));
        if (earlierRunning) {
            QCOMPARE(stopped.value("baseName"), QJsonValue("earlier"));
            QCOMPARE(stopped.value("error"), QJsonValue(cancelled + ". "));
        } else {
            QCOMPARE(stopped.value("error"), QJsonValue(cancelled));
        }
    } else {
        QVERIFY2(stopped.value("error") != QJsonValue("Record has not been started"),
                 qPrintable(stopped.value("error").toString()));
    }
    // Whatever the core's thread does next, nothing records after the stop.
    runOnThreadOf(core, [] {});
    QTest::qWait(100);
    QVERIFY(!core->isRecording());
    QVERIFY(core->startFailure().isEmpty());
    QVERIFY(!call("records").contains("failed"));
    if (coreBusy)
        QVERIFY(!QFile::exists(data("quick.edf")) && !QFile::exists(data("quick.log")));
    QCOMPARE(call("stoprecord").value("error"), QJsonValue("Record has not been started"));
    // The name went back with the start: a later start may take it.
    if (coreBusy)
        QCOMPARE(call("startrecord", {{"path", "quick"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
}

void TestRecordStarts::namesTooLongForTheFileSystemAreRefused_data()
{
    QTest::addColumn<QString>("name");    // X: as many 'a' as the longest name that fits takes bytes
    QTest::addColumn<int>("extraBytes");  // past the longest name that fits; 0: it fits
    QTest::newRow("the longest that fits") << "X" << 0;
    QTest::newRow("one byte more") << "Xa" << 1;
    QTest::newRow("300 characters") << "300" << -1;
    QTest::newRow("two-byte characters") << "é" << 1;
    QTest::newRow("a folder name") << "F/short" << -1;
}

// A name whose files cannot exist on the data folder's file system (their
// longest ending, ".raw.bdf", included) is refused in the answer, posted or not.
void TestRecordStarts::namesTooLongForTheFileSystemAreRefused()
{
    QFETCH(QString, name);
    QFETCH(int, extraBytes);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    const long nameMax = ::pathconf(QFile::encodeName(context->dataFolder()).constData(), _PC_NAME_MAX);
    const int longest = int(nameMax > 0 ? nameMax : 255) - 8;
    QString path;
    int bytes = 0;
    if (name.startsWith("X")) {
        path = QString(longest, u'a') + name.mid(1);
        bytes = longest + 8 + extraBytes;
    } else if (name == "300") {
        path = QString(300, u'n');
        bytes = 308;
    } else if (name == "é") {
        path = QString((longest + 1) / 2 + (longest % 2 == 0 ? 1 : 0), QChar(0x00E9));
        bytes = int(path.toUtf8().size()) + 8;
    } else {
        path = QString(longest + 9, u'f') + "/short";
    }
    for (const bool atOnce : {false, true}) {
        QJsonObject args{{"path", path}};
        if (atOnce)
            args.insert("noinvoke", "");
        const QJsonObject reply = call("startrecord", args);
        if (extraBytes == 0) {
            QCOMPARE(reply.value("result"), QJsonValue(true));
            QTRY_VERIFY_WITH_TIMEOUT(core->isRecording(), 10000);
            call("stoprecord");
            QDir(context->dataFolder()).removeRecursively();
            QDir().mkpath(context->dataFolder());
            continue;
        }
        QCOMPARE(reply.value("result"), QJsonValue(false));
        const QString error = reply.value("error").toString();
        const QString refused = "Record could not be started: the name is too long for this file system: ";
        if (bytes > 0)
            QCOMPARE(error, refused + QString("its files' names would have %1 bytes (UTF-8, with the ending "
                                              "\".raw.bdf\"), at most %2")
                                          .arg(bytes)
                                          .arg(longest + 8));
        else
            QVERIFY2(error.startsWith(refused), qPrintable(error));
        QTest::qWait(100);
        QVERIFY(!core->isRecording());
        QVERIFY(core->startFailure().isEmpty());
        QVERIFY(QDir(context->dataFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

void TestRecordStarts::answersNameFilesInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("in the data folder") << "late";
    QTest::newRow("in a subfolder") << "deep/late";
}

// What the answers say of a posted start that failed names its files as
// clients do, relative to the data folder: "recordError", the listing's
// "failed" and the next "stoprecord" never show where that folder lies on
// this machine.
void TestRecordStarts::answersNameFilesInsideTheDataFolder()
{
    QFETCH(QString, name);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QVERIFY(QDir().mkpath(data("deep")));
    std::promise<void> gate;
    QMetaObject::invokeMethod(core, [released = gate.get_future().share()] { released.wait(); },
                              Qt::QueuedConnection);
    QCOMPARE(call("startrecord", {{"path", name}}).value("result"), QJsonValue(true));
    QVERIFY(writeFile(data(name + ".edf"), "another program's"));
    gate.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!core->startFailure().isEmpty(), 10000);
    const QString told = core->startFailure();
    QVERIFY2(told.startsWith(QString("Recording '%1' did not start: cannot create %1.edf: ").arg(name)),
             qPrintable(told));

    QStringList texts;
    texts << call("currentdeviceinfo").value("recordError").toString();
    const QJsonArray failed = call("records").value("failed").toArray();
    QCOMPARE(failed.size(), 1);
    texts << failed.at(0).toObject().value("error").toString();
    texts << call("stoprecord").value("error").toString();
    const QString folder = QDir(context->folder()).absolutePath();
    for (const QString& text : std::as_const(texts)) {
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.contains(folder) && !text.contains(QDir(folder).canonicalPath()), qPrintable(text));
    }
}


void TestRecordStarts::markersSentAfterAStartArePlacedInItsRecording_data()
{
    QTest::addColumn<bool>("oneWrite");       // one WebSocket write, or separate HTTP calls
    QTest::addColumn<bool>("coreBusy");       // the core's thread works on something else meanwhile
    QTest::addColumn<bool>("earlierRunning"); // another recording runs when the start comes
    QTest::newRow("one WebSocket write, core busy") << true << true << false;
    QTest::newRow("one WebSocket write, core busy, another recording runs") << true << true << true;
    QTest::newRow("one WebSocket write, core free") << true << false << false;
    QTest::newRow("separate HTTP calls, core busy") << false << true << false;
    QTest::newRow("separate HTTP calls, core free, another recording runs") << false << false << true;
}

// [startrecord F, marker at 500 ms, marker at 1500 ms]: the start answers
// true, so the markers belong to F whenever the core's thread comes to the
// start: the first at 500 ms, in the file as answered; the second lies more
// than the tolerance beyond F's time and is refused, in F's log as refused.
void TestRecordStarts::markersSentAfterAStartArePlacedInItsRecording()
{
    QFETCH(bool, oneWrite);
    QFETCH(bool, coreBusy);
    QFETCH(bool, earlierRunning);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    if (earlierRunning) {
        QCOMPARE(call("startrecord", {{"path", "earlier"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    }
    std::promise<void> gate;
    if (coreBusy)
        gate = holdThreadOf(core);
    QList<QJsonObject> answers;
    if (oneWrite) {
        answers = batch({R"({"command":"startrecord","path":"F"})",
                         R"({"command":"addedfannotation","text":"p500","pos":500})",
                         R"({"command":"addedfannotation","text":"p1500","pos":1500})"});
    } else {
        answers = {httpCall("/startrecord?path=F"), httpCall("/addedfannotation?text=p500&pos=500"),
                   httpCall("/addedfannotation?text=p1500&pos=1500")};
    }
    if (coreBusy)
        gate.set_value();
    QCOMPARE(answers.size(), 3);
    QCOMPARE(answers.at(0).value("result"), QJsonValue(true));
    const QJsonObject placed = answers.at(1);
    QVERIFY2(placed.value("result") == QJsonValue(true) && placed.value("inFile") == QJsonValue(true)
                 && placed.value("pos") == QJsonValue(500),
             qPrintable(compact(placed)));
    const QJsonObject beyond = answers.at(2);
    QCOMPARE(beyond.value("result"), QJsonValue(false));
    QCOMPARE(beyond.value("inFile"), QJsonValue(false));
    QVERIFY2(beyond.value("error").toString().startsWith("'pos' lies beyond the recording: 1500 ms asked, "),
             qPrintable(compact(beyond)));

    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QCOMPARE(call("stoprecord").value("baseName"), QJsonValue("F"));
    const QMap<QString, qint64> onsets = annotationOnsetsMs(data("F.edf"));
    QVERIFY2(onsets.value("p500", -1) == 500 && !onsets.contains("p1500"),
             qPrintable(QStringList(onsets.keys()).join('|')));
    const QByteArray log = readFile(data("F.log"));
    QVERIFY(log.contains("\tAnnotation\tp500\r\n"));
    QVERIFY(log.contains("\tAnnotationRefused\t1500ms p1500\r\n"));
    if (earlierRunning) {
        QVERIFY(!readFile(data("earlier.log")).contains("p500"));
        QVERIFY(!annotationOnsetsMs(data("earlier.edf")).contains("p500"));
    }
}

// The first recording of a program is the one whose start is most often still
// queued when the markers come: a fresh server each time.
void TestRecordStarts::markersSentAfterAStartOnFreshServers()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        QVERIFY(setUp(1));
        const QList<QJsonObject> answers =
            batch({R"({"command":"startrecord","path":"first"})",
                   R"({"command":"addedfannotation","text":"p500","pos":500})"});
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers.at(0).value("result"), QJsonValue(true));
        QVERIFY2(answers.at(1).value("result") == QJsonValue(true) && answers.at(1).value("pos") == QJsonValue(500),
                 qPrintable(QString("attempt %1: %2").arg(attempt).arg(compact(answers.at(1)))));
        cleanup();
    }
}

void TestRecordStarts::markersAroundAStartInOneWrite_data()
{
    QTest::addColumn<QString>("neighbour");
    QTest::newRow("a marker before the start") << "before";
    QTest::newRow("a stop after the marker") << "stop";
    QTest::newRow("a start that fails after its answer") << "failed start";
    QTest::newRow("a start that fails while another recording runs") << "failed start, another runs";
}

// What comes around a start and its marker keeps its own rules: a marker sent
// before any start waits for the next recording and sits at its start; a stop
// after the marker stops the recording the marker was placed in; a marker sent
// after a start that then fails is refused with the start's reason, neither
// placed in another recording nor kept for the next.
void TestRecordStarts::markersAroundAStartInOneWrite()
{
    QFETCH(QString, neighbour);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    const QString marker = R"({"command":"addedfannotation","text":"p500","pos":500})";
    if (neighbour == "before") {
        std::promise<void> gate = holdThreadOf(core);
        const QList<QJsonObject> answers =
            batch({R"({"command":"addedfannotation","text":"early"})", R"({"command":"startrecord","path":"F"})",
                   marker});
        gate.set_value();
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers.at(0).value("error"),
                 QJsonValue("Record has not been started: the annotation is kept for a recording started within 5 s"));
        QCOMPARE(answers.at(2).value("pos"), QJsonValue(500));
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
        call("stoprecord");
        const QMap<QString, qint64> onsets = annotationOnsetsMs(data("F.edf"));
        QVERIFY2(onsets.value("early", -1) == 0 && onsets.value("p500", -1) == 500,
                 qPrintable(QStringList(onsets.keys()).join('|')));
    } else if (neighbour == "stop") {
        std::promise<void> gate = holdThreadOf(core);
        const QList<QJsonObject> answers =
            batch({R"({"command":"startrecord","path":"F"})", marker, R"({"command":"stoprecord"})"});
        gate.set_value();
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers.at(1).value("pos"), QJsonValue(500));
        // The marker began the recording, so the stop ends it: shorter than a second, it leaves its log only.
        const QJsonObject stopped = answers.at(2);
        QCOMPARE(stopped.value("baseName"), QJsonValue("F"));
        QVERIFY2(stopped.value("error").toString().contains(DudedeCore::NoSignalWritten), qPrintable(compact(stopped)));
        runOnThreadOf(core, [] {});
        QVERIFY(!core->isRecording());
        QVERIFY(!QFile::exists(data("F.edf")));
        QVERIFY(readFile(data("F.log")).contains("\tAnnotation\tp500\r\n"));
        QCOMPARE(call("stoprecord").value("error"), QJsonValue("Record has not been started"));
    } else {
        const bool another = neighbour.endsWith("another runs");
        if (another)
            QCOMPARE(call("startrecord", {{"path", "running"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
        std::promise<void> gate = holdThreadOf(core);
        QCOMPARE(call("startrecord", {{"path", "late"}}).value("result"), QJsonValue(true));
        // Another program takes the name before the start runs.
        QVERIFY(writeFile(data("late.edf"), "another program's"));
        const QJsonObject refused = call("addedfannotation", {{"text", "p500"}, {"pos", 500}});
        gate.set_value();
        QCOMPARE(refused.value("result"), QJsonValue(false));
        QCOMPARE(refused.value("inFile"), QJsonValue(false));
        const QString error = refused.value("error").toString();
        QVERIFY2(error.startsWith("Recording 'late' did not start: cannot create late.edf: ")
                     && error.endsWith("; the annotation is not placed"),
                 qPrintable(error));
        QCOMPARE(readFile(data("late.edf")), QByteArray("another program's"));
        QCOMPARE(core->isRecording(), another);
        if (another) {
            QVERIFY(readFile(data("running.log")).contains("\tAnnotationRefused\t500ms p500\r\n"));
            QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
            call("stoprecord");
            const QMap<QString, qint64> onsets = annotationOnsetsMs(data("running.edf"));
            QVERIFY(QFile::exists(data("running.edf")) && !onsets.contains("p500"));
        }
        // Not kept for the next recording either.
        QCOMPARE(call("startrecord", {{"path", "next"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
        call("stoprecord");
        QVERIFY(!annotationOnsetsMs(data("next.edf")).contains("p500"));
        QVERIFY(!readFile(data("next.log")).contains("\tAnnotation\tp500"));
    }
}

void TestRecordStarts::commandsSentAfterAStartActOnItsRecording_data()
{
    QTest::addColumn<QStringList>("followers"); // sent right after "startrecord" F
    QTest::addColumn<bool>("oneWrite");         // one WebSocket write, or separate HTTP calls
    QTest::addColumn<bool>("coreBusy");         // the core's thread works on something else meanwhile
    QTest::addColumn<bool>("earlier");          // "prev" was recorded before, and prev.txt put beside it
    const QString status = R"({"command":"currentdeviceinfo"})";
    const QString pause = R"({"command":"pauserecord"})";
    const QString file = R"({"command":"addfiletorecord","extension":"txt","body":"new"})";
    struct Case
    {
        const char* name;
        QStringList followers;
        bool earlier;
        bool coreFreeToo;
    };
    const QList<Case> cases = {
        {"pause", {pause, status}, false, true},
        {"log item", {R"({"command":"addlogitem","type":"Note","text":"stimulus list"})"}, false, true},
        {"file after an earlier recording", {file}, true, true},
        {"status", {status}, false, true},
        {"pause and continue", {pause, R"({"command":"continuerecord"})", status}, false, false},
        {"file, first recording", {file}, false, false},
        {"start at once", {R"({"command":"startrecord","path":"G","noinvoke":""})", status}, false, false},
    };
    for (const Case& c : cases) {
        for (const bool oneWrite : {true, false}) {
            for (const bool coreBusy : {true, false}) {
                if (coreBusy || c.coreFreeToo)
                    QTest::addRow("%s, %s, core %s", c.name, oneWrite ? "one WebSocket write" : "separate HTTP calls",
                                  coreBusy ? "busy" : "free")
                        << c.followers << oneWrite << coreBusy << c.earlier;
            }
        }
    }
}

// [startrecord F, ...]: the start answers true, so what follows acts on F,
// or reads it, whenever the core's thread comes to the start: a pause pauses
// F (and the status says so), a log item goes into F's log and is answered
// true, a file goes beside F (never over the last recording's), the status
// says F records, a start at once after it stops F and stays.
void TestRecordStarts::commandsSentAfterAStartActOnItsRecording()
{
    QFETCH(QStringList, followers);
    QFETCH(bool, oneWrite);
    QFETCH(bool, coreBusy);
    QFETCH(bool, earlier);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    if (earlier) {
        QCOMPARE(call("startrecord", {{"path", "prev"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
        QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
        QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
        // Beside the last recording, as a front end keeps its notes.
        QCOMPARE(call("addfiletorecord", {{"extension", "txt"}, {"body", "old"}}).value("result"), QJsonValue(true));
        QCOMPARE(readFile(data("prev.txt")), QByteArray("old"));
    }
    const QString start = R"({"command":"startrecord","path":"F"})";
    std::promise<void> gate;
    if (coreBusy)
        gate = holdThreadOf(core);
    QList<QJsonObject> answers;
    if (oneWrite) {
        answers = batch(QStringList{start} + followers);
    } else {
        for (const QString& message : QStringList{start} + followers)
            answers.append(httpCall(httpTarget(message)));
    }
    if (coreBusy)
        gate.set_value();
    QCOMPARE(answers.size(), followers.size() + 1);
    QString recording = "F";
    bool paused = false;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const QJsonObject& answer = answers.at(i);
        QVERIFY2(answer.value("result") == QJsonValue(true), qPrintable(compact(answer)));
        const QString command = answer.value("command").toString();
        if (command == "pauserecord") {
            paused = true;
        } else if (command == "continuerecord") {
            paused = false;
        } else if (command == "startrecord" && i > 0) {
            recording = "G";
        } else if (command == "currentdeviceinfo") {
            // The state the commands before it left.
            QCOMPARE(answer.value("isRecording"), QJsonValue(true));
            QCOMPARE(answer.value("recordPaused"), QJsonValue(paused));
            QVERIFY2(answer.value("recordDuration").isDouble(), qPrintable(compact(answer)));
            QVERIFY(!answer.contains("recordError"));
        }
    }
    // Whatever the core's thread does next, the recording stays as they left it.
    runOnThreadOf(core, [] {});
    QCOMPARE(QFileInfo(core->lastRecordFileName()).fileName(), recording);
    QCOMPARE(core->isRecordPaused(), paused);
    QCOMPARE(call("stoprecord").value("baseName"), QJsonValue(recording));

    const QByteArray log = readFile(data("F.log"));
    QVERIFY2(log.contains("\tDate\t"), log.constData());
    const QString sent = followers.join(' ');
    QCOMPARE(log.contains("\tRECORD_PAUSE\t"), sent.contains("pauserecord"));
    QCOMPARE(log.contains("\tRECORD_CONTINUE\t"), sent.contains("continuerecord"));
    QCOMPARE(log.contains("\tNote\tstimulus list\r\n"), sent.contains("addlogitem"));
    if (sent.contains("addfiletorecord"))
        QCOMPARE(readFile(data("F.txt")), QByteArray("new"));
    if (recording == "G")
        QVERIFY(log.contains("\tStopRecord\t") && readFile(data("G.log")).contains("\tDate\t"));
    if (earlier) {
        QCOMPARE(readFile(data("prev.txt")), QByteArray("old"));
        QVERIFY(!readFile(data("prev.log")).contains("stimulus"));
    }
}

// A start answered true that fails on the core after all (another program
// took its file's name): the answers after it say so at once, whether or not
// the core's thread has come to the start; none of them acts on another
// recording.
void TestRecordStarts::answersAfterAStartThatFailsSayIt()
{
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    std::promise<void> gate = holdThreadOf(core);
    QCOMPARE(httpCall("/startrecord?path=late").value("result"), QJsonValue(true));
    QVERIFY(writeFile(data("late.edf"), "another program's"));
    const QJsonObject status = httpCall("/currentdeviceinfo");
    const QJsonObject paused = httpCall("/pauserecord");
    const QJsonObject item = httpCall("/addlogitem?text=note");
    const QJsonObject file = httpCall("/addfiletorecord?extension=txt&body=new");
    gate.set_value();
    QCOMPARE(status.value("isRecording"), QJsonValue(false));
    const QString told = status.value("recordError").toString();
    QVERIFY2(told.startsWith("Recording 'late' did not start: cannot create late.edf: "), qPrintable(compact(status)));
    QCOMPARE(paused.value("error"), QJsonValue("Record has not been started"));
    QCOMPARE(item.value("error"),
             QJsonValue("Record has not been started: the item is kept for a recording started within 5 s"));
    QVERIFY2(file.value("error").toString().startsWith(
                 "Record has not been started: recording 'late' did not start: cannot create late.edf: "),
             qPrintable(compact(file)));
    runOnThreadOf(core, [] {});
    QVERIFY(!core->isRecording());
    QCOMPARE(core->startFailure(), told);
    QCOMPARE(readFile(data("late.edf")), QByteArray("another program's"));
    QVERIFY(!QFile::exists(data("late.txt")));
}

void TestRecordStarts::fileAfterAStartThatLeftNoRecordingStaysOffTheLastOne_data()
{
    QTest::addColumn<bool>("stopped"); // stopped before the core came to it, or failed there
    QTest::addColumn<bool>("prevRuns");  // the recording before it still runs when it is asked for
    QTest::addColumn<QString>("error");
    QTest::newRow("stopped before it started")
        << true << false << "Record has not been started: recording 'next' was stopped before it started";
    // The stop ends the running one too; the file was meant for the start after it.
    QTest::newRow("stopped before it started, the one before running")
        << true << true << "Record has not been started: recording 'next' was stopped before it started";
    QTest::newRow("did not start") << false << false
                                   << "Record has not been started: recording 'next' did not start: cannot create next.edf: ";
}

// A start answered true that never made its recording (a stop came before
// the core did, or the core could not create its files): a file added next
// was meant for it, so it is refused with the reason instead of replacing
// the file the last recording holds under that extension.
void TestRecordStarts::fileAfterAStartThatLeftNoRecordingStaysOffTheLastOne()
{
    QFETCH(bool, stopped);
    QFETCH(bool, prevRuns);
    QFETCH(QString, error);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QCOMPARE(call("startrecord", {{"path", "prev"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    if (!prevRuns)
        QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    QCOMPARE(call("addfiletorecord", {{"extension", "txt"}, {"body", "old"}}).value("result"), QJsonValue(true));

    std::promise<void> gate = holdThreadOf(core);
    QList<QJsonObject> answers;
    if (stopped) {
        answers = batch({R"({"command":"startrecord","path":"next"})", R"({"command":"stoprecord"})",
                         R"({"command":"addfiletorecord","extension":"txt","body":"new"})"});
    } else {
        answers.append(httpCall("/startrecord?path=next"));
        QVERIFY(writeFile(data("next.edf"), "another program's"));
        answers.append(httpCall("/addfiletorecord?extension=txt&body=new"));
    }
    gate.set_value();
    QCOMPARE(answers.first().value("result"), QJsonValue(true));
    const QJsonObject file = answers.last();
    QCOMPARE(file.value("result"), QJsonValue(false));
    QVERIFY2(file.value("error").toString().startsWith(error), qPrintable(compact(file)));
    QCOMPARE(readFile(data("prev.txt")), QByteArray("old"));
    QVERIFY(!QFile::exists(data("next.txt")));

    // The next recording that starts takes files again.
    QCOMPARE(call("startrecord", {{"path", "again"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
    QCOMPARE(call("addfiletorecord", {{"extension", "txt"}, {"body", "later"}}).value("result"), QJsonValue(true));
    QCOMPARE(readFile(data("again.txt")), QByteArray("later"));
    call("stoprecord");
}

void TestRecordStarts::longestNamesTakeTheirSideFiles_data()
{
    QTest::addColumn<QString>("unit"); // repeated as often as the longest name that fits takes
    QTest::newRow("ASCII") << "a";
    QTest::newRow("two-byte characters") << QString(QChar(0x00E9));
    QTest::newRow("three-byte characters") << QString(QChar(0x65E5));
    QTest::newRow("four-byte characters") << QString::fromUcs4(U"\U0001D11E");
    QTest::newRow("decomposed characters") << QString::fromUcs4(U"e\u0301");
}

// Every name "startrecord" takes takes its side files: one as long as the
// file system allows records, gets a file added while it records, and after
// the stop "records?action=set" writes each of its files beside it.
void TestRecordStarts::longestNamesTakeTheirSideFiles()
{
    QFETCH(QString, unit);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QString name;
    while ((name + unit).toUtf8().size() <= longestNameBytes())
        name += unit;
    QVERIFY(name.toUtf8().size() > longestNameBytes() - 4);
    QCOMPARE(call("startrecord", {{"path", name}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
    QJsonObject reply = call("addfiletorecord", {{"extension", "png"}, {"body", "picture"}});
    QVERIFY2(reply.value("result") == QJsonValue(true), qPrintable(compact(reply)));
    QTRY_VERIFY_WITH_TIMEOUT(core->currentRecordDuration() >= 1.0f, 15000);
    QCOMPARE(call("stoprecord").value("result"), QJsonValue(true));
    QCOMPARE(readFile(data(name + ".png")), QByteArray("picture"));
    for (const QString extension : {"kvx", "log", "gamelog", "kvd", "edf"}) {
        const QByteArray content = "written as " + extension.toUtf8();
        reply = call("records", {{"action", "set"}, {"path", name}, {"extension", extension}, {"data", QString(content)}});
        QVERIFY2(reply.value("result") == QJsonValue(true), qPrintable(extension + ": " + compact(reply)));
        QCOMPARE(readFile(data(name + "." + extension)), content);
    }
    // Nothing was left beside them.
    QDir folder(context->dataFolder());
    const QStringList left = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& file : left)
        QVERIFY2(file.startsWith(name + "."), qPrintable(file));
}

void TestRecordStarts::startOnAFullDiskSaysWhy_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("answered at once") << true;
    QTest::newRow("posted") << false;
}

// A disk that takes no more bytes (the file size limit stands in for it):
// the start's failure gives the system's reason, as a failed write during the
// recording does, and leaves no file of its own.
void TestRecordStarts::startOnAFullDiskSaysWhy()
{
    QFETCH(bool, atOnce);
    QVERIFY(setUp(1));
    DudedeCore* core = context->core(0);
    QString told;
    {
        FileSizeLimit limit(100);
        QVERIFY(limit.active);
        if (atOnce) {
            told = call("startrecord", {{"path", "nospace"}, {"noinvoke", ""}}).value("error").toString();
        } else {
            QCOMPARE(call("startrecord", {{"path", "nospace"}}).value("result"), QJsonValue(true));
            QTRY_VERIFY_WITH_TIMEOUT(!core->startFailure().isEmpty(), 10000);
            told = core->startFailure();
        }
    }
    // The first write the disk refuses gives the reason: the recordings' journal's, or the header's.
    const QString prefix = QString(atOnce ? "Record could not be started: " : "Recording 'nospace' did not start: ")
                           + "cannot create nospace.edf: ";
    QVERIFY2(told.startsWith(prefix) && told.endsWith(": " + qt_error_string(EFBIG)), qPrintable(told));
    QVERIFY(!core->isRecording());
    QVERIFY(!QFile::exists(data("nospace.edf")));
}

QTEST_GUILESS_MAIN(TestRecordStarts)
#include "tst_recordstarts.moc"
