// A recording whose files would be symbolic links: "startrecord" refuses the
// name before anything is written, and the event log, opened for every line,
// never follows a link put in its place while the recording runs.
#include "dudedecore.h"
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray OutsideText = "not the recording's\n";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestRecordLinks : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void linkedFileRefusesTheName_data();
    void linkedFileRefusesTheName();
    void logReplacedByALinkWhileRecording();

private:
    QJsonObject call(const QString& command, QJsonObject args = {});
    QString data(const QString& name) const { return context->dataFolder() + name; }

    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
    DudedeCore* core = nullptr;
    QTemporaryDir* outside = nullptr;
    QString target;
};

void TestRecordLinks::init()
{
    outside = new QTemporaryDir;
    target = outside->filePath("target");
    QVERIFY(writeFile(target, OutsideText));
    context = new FakeApplicationContext(1, true);
    QVERIFY(context->isValid());
    QDir().mkpath(context->dataFolder());
    server = new KelvoraDataServer(context, 0, 0, QString());
    core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
}

void TestRecordLinks::cleanup()
{
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
    delete outside;
    outside = nullptr;
}

QJsonObject TestRecordLinks::call(const QString& command, QJsonObject args)
{
    args.insert("command", command);
    return server->processAnyMessage(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), {});
}

void TestRecordLinks::linkedFileRefusesTheName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("link"); // inside the data folder
    QTest::addColumn<bool>("dangling");

    QTest::newRow("log") << "rec" << "rec.log" << false;
    QTest::newRow("edf") << "rec" << "rec.edf" << false;
    QTest::newRow("raw bdf") << "rec" << "rec.raw.bdf" << false;
    QTest::newRow("derived values") << "rec" << "rec.kvd" << false;
    QTest::newRow("log that leads nowhere yet") << "rec" << "rec.log" << true;
    QTest::newRow("name given with its ending") << "sub/rec.edf" << "sub/rec.log" << false;
}

void TestRecordLinks::linkedFileRefusesTheName()
{
    QFETCH(QString, path);
    QFETCH(QString, link);
    QFETCH(bool, dangling);
    QDir().mkpath(QFileInfo(data(link)).absolutePath());
    const QString pointsTo = dangling ? outside->filePath("later") : target;
    QVERIFY(QFile::link(pointsTo, data(link)));

    const QJsonObject reply = call("startrecord", {{"path", path}, {"noinvoke", ""}});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(),
             QStringLiteral("The recording's file %1 is a symbolic link").arg(QFileInfo(link).fileName()));
    // The core refuses it too when the command is not the one to ask.
    QVERIFY(!core->startRecord(path, true));
    QVERIFY(!core->isRecording());
    QCOMPARE(readFile(target), OutsideText);
    QVERIFY(!QFile::exists(outside->filePath("later")));
    // Nothing of the recording was written beside the link.
    const QString base = QFileInfo(data(link)).absolutePath();
    QCOMPARE(QDir(base).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(link).fileName()});
}

void TestRecordLinks::logReplacedByALinkWhileRecording()
{
    QCOMPARE(call("startrecord", {{"path", "live"}, {"noinvoke", ""}}).value("result"), QJsonValue(true));
    QVERIFY(core->isRecording());
    QCOMPARE(call("addlogitem", {{"text", "before"}}).value("result"), QJsonValue(true));
    QVERIFY(readFile(data("live.log")).contains("before"));

    QVERIFY(QFile::remove(data("live.log")));
    QVERIFY(QFile::link(target, data("live.log")));
    QCOMPARE(call("addlogitem", {{"text", "after"}}).value("result"), QJsonValue(false));
    QCOMPARE(readFile(target), OutsideText);
    call("stoprecord");
    QCOMPARE(readFile(target), OutsideText);
}

QTEST_GUILESS_MAIN(TestRecordLinks)
#include "tst_recordlinks.moc"
