// The device commands against real cores: the generator found, listed,
// started and described; the choice by "id" and "sn"; montage renames refused
// while recording; a headset whose stop hangs while a client starts it; the
// pause of a recording as every client sees it; and which recording runs.
#include "devicediscovery.h"
#include "dudedecore.h"
#include "fakeapplicationcontext.h"
#include "historymemory.h"
#include "kelvoradataserver.h"
#include "kelvoradevice.h"
#include "kelvorasettings.h"
#include "simulatedheadset.h"
#include "virtualdevicessettings.h"

#include <QBluetoothAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Discovery on the main thread, as in the application; the test says what it finds.
class TestDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    AdapterState prepareAdapter() override { return AdapterReady; }
    void start() override { ++starts; }
    void stop() override {}
    void find(const QString& name)
    {
        static quint64 address = 0x00AABBCC0000ULL;
        emit deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(++address), name, 0));
    }
    int starts = 0;
};

QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QStringList strings(const QJsonValue& array)
{
    QStringList list;
    for (const QJsonValue& v : array.toArray())
        list.append(v.toString());
    return list;
}

} // namespace

class TestDeviceCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void generatorWalk();
    void deviceChoice_data();
    void deviceChoice();
    void favouriteDevice();
    void setMontageRefusals();
    void startDeviceWhileTheDeviceStops();
    void startDeviceRefusals();
    void recordPausedFollowsEveryClient();
    void statusNamesTheRunningRecording();

private:
    QJsonObject ask(const QString& message) { return server->processAnyMessage(message, {}); }
    // Searches on core 0 and waits until the generator is listed.
    bool searchGenerator();

    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestDeviceCommands::init()
{
    // Two cores; the generator is offered by searches but not started.
    context = new FakeApplicationContext(2, false);
    QVERIFY(context->isValid());
    context->virtualDevicesSettings()->setIsEnabled(true);
    server = new KelvoraDataServer(context, 0, 0, QString());
}

void TestDeviceCommands::cleanup()
{
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
    HistoryMemoryBudget::instance().setSharePercent(HistoryMemoryBudget::DefaultPercent);
}

bool TestDeviceCommands::searchGenerator()
{
    if (!ask("startsearch").value("result").toBool())
        return false;
    return QTest::qWaitFor([this] { return ask("devicecount").value("deviceCount").toInt() >= 1; }, 10000);
}

void TestDeviceCommands::generatorWalk()
{
    // Before any search: nothing found, no device, the status keys are there anyway.
    QCOMPARE(ask("listdevices").value("devices"), QJsonValue(QJsonArray()));
    QJsonObject status = ask("currentdeviceinfo");
    QCOMPARE(status.value("result"), QJsonValue(false));
    QVERIFY2(!status.contains("error"), qPrintable(text(status)));
    for (const char* key : {"searching", "currentChannels", "currentFrequency", "currentChannelsNames", "quality",
                            "LPF", "HPF", "BSF", "isRecording", "recordPaused", "device"})
        QVERIFY2(status.contains(key), key);
    QCOMPARE(status.value("recordPaused"), QJsonValue(false));
    QVERIFY(!status.contains("BSF2"));
    QVERIFY(!status.contains("recordDuration"));

    QVERIFY(searchGenerator());
    const QJsonArray devices = ask("listdevices").value("devices").toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject generator = devices.first().toObject();
    QCOMPARE(generator.value("name").toString(), QStringLiteral("GeneratorDevice"));
    QCOMPARE(generator.keys(), (QStringList{"battery", "channelModes", "maxChannels", "model", "name",
                                            "preferredChannelCount", "serialNumber"}));
    QCOMPARE(text(generator.value("channelModes").toArray().first().toObject()),
             QStringLiteral(R"({"channels":2,"frequency":250})"));
    QCOMPARE(ask("devicecount").value("deviceCount"), QJsonValue(1));
    QCOMPARE(ask("getdeviceinfo?id=0").value("info").toObject(), generator);

    // Started by a part of its name in other letter case; the start is posted, so wait for it.
    const QJsonObject started = ask("startdevice?sn=gEnErAtOr");
    QCOMPARE(started.value("result"), QJsonValue(true));
    QVERIFY(!started.contains("error"));
    QTRY_VERIFY_WITH_TIMEOUT(ask("currentdeviceinfo").value("result").toBool(), 10000);

    status = ask("currentdeviceinfo");
    QCOMPARE(status.value("searching").type(), QJsonValue::Bool);
    QCOMPARE(status.value("currentChannels"), QJsonValue(2));
    QCOMPARE(status.value("currentFrequency"), QJsonValue(250));
    QCOMPARE(strings(status.value("currentChannelsNames")), (QStringList{"O1", "O2"}));
    QVERIFY(status.value("quality").isArray());
    QCOMPARE(status.value("LPF"), QJsonValue(40));
    QCOMPARE(status.value("HPF"), QJsonValue(2));
    QCOMPARE(status.value("BSF"), QJsonValue(50));
    QVERIFY(!status.contains("BSF2"));
    QCOMPARE(status.value("isRecording"), QJsonValue(false));
    QVERIFY(!status.contains("recordDuration"));
    const QJsonObject device = status.value("device").toObject();
    QCOMPARE(device.value("name").toString(), QStringLiteral("GeneratorDevice"));
    QVERIFY(!device.contains("channelModes"));
    QCOMPARE(device.value("battery"), QJsonValue(-1));

    // The second band-stop shows once it is on; a fractional filter keeps its value.
    context->core(0)->setFilters(30.5f, 1.0f, 60.0f, 25.0f);
    status = ask("currentdeviceinfo");
    QCOMPARE(status.value("BSF2"), QJsonValue(25));
    QCOMPARE(status.value("LPF"), QJsonValue(30.5));

    // Every slot, in order; true (not false), whatever the state of the slots.
    const QJsonObject all = ask(R"({"command":"currentdevicesinfo","node":"5"})");
    QCOMPARE(all.value("result"), QJsonValue(true));
    const QJsonArray nodes = all.value("devices").toArray();
    QCOMPARE(nodes.size(), 2);
    QCOMPARE(nodes.at(0).toObject().value("node"), QJsonValue(0));
    QCOMPARE(nodes.at(0).toObject().value("currentChannels"), QJsonValue(2));
    QCOMPARE(nodes.at(1).toObject().value("node"), QJsonValue(1));
    QCOMPARE(nodes.at(1).toObject().value("currentChannels"), QJsonValue(0));

    const QJsonObject stopped = ask("stopsearch?node=1");
    QCOMPARE(stopped.value("result"), QJsonValue(true));
    QCOMPARE(ask("stopsearch?node=2").value("error").toString(), QStringLiteral("This node index does not exist"));
}

void TestDeviceCommands::deviceChoice_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");

    const QString none;
    QTest::newRow("neither id nor sn") << "getdeviceinfo" << false
                                       << "Please specify any of 'id' or 'sn' as an argument";
    QTest::newRow("id 0") << "getdeviceinfo?id=0" << true << none;
    QTest::newRow("id not a number reads 0") << "getdeviceinfo?id=abc" << true << none;
    QTest::newRow("id = count") << "getdeviceinfo?id=1" << false << "Index is out of range";
    QTest::newRow("id -1 refused") << "getdeviceinfo?id=-1" << false << "Index must be greater than zero";
    QTest::newRow("sn one letter") << "getdeviceinfo?sn=G" << false << "Provided serial number is too short";
    QTest::newRow("sn part of the name") << "getdeviceinfo?sn=NERAT" << true << none;
    QTest::newRow("sn not found") << "getdeviceinfo?sn=zz" << false << "Device with serial number 'zz' not found";
    QTest::newRow("id wins over sn") << "getdeviceinfo?id=0&sn=zz" << true << none;
    QTest::newRow("nothing found on node 1") << "getdeviceinfo?id=0&node=1" << false
                                             << "There are no devices to choose from";
    QTest::newRow("node out of range") << "getdeviceinfo?id=0&node=2" << false << "This node index does not exist";
    QTest::newRow("start id = count") << "startdevice?id=1" << false << "Index is out of range";
    QTest::newRow("start sn too short") << "startdevice?sn=x" << false << "Provided serial number is too short";
    QTest::newRow("start id -1 takes the first") << "startdevice?id=-1&channels=abc" << true << none;
    QTest::newRow("start nothing found") << "startdevice?id=0&node=1" << false
                                         << "There are no devices to choose from";
}

void TestDeviceCommands::deviceChoice()
{
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QString, error);

    QVERIFY(searchGenerator());
    const QJsonObject reply = ask(message);
    QCOMPARE(reply.value("result"), QJsonValue(result));
    QCOMPARE(reply.value("error").toString(), error);
    if (result && message.startsWith("getdeviceinfo"))
        QCOMPARE(reply.value("info").toObject().value("name").toString(), QStringLiteral("GeneratorDevice"));
    if (result && message.startsWith("startdevice"))
        QTRY_VERIFY_WITH_TIMEOUT(context->core(0)->isDeviceStarted(), 10000);
}

void TestDeviceCommands::favouriteDevice()
{
    QJsonObject reply = ask("makefavorite");
    QCOMPARE(reply.value("error").toString(),
             QStringLiteral(R"(Please specify 'value' as an argument (e.g. 'makefavorite?value=XXX or )"
                            R"({"command": "makefavorite", "value": "XXX"}))"));
    reply = ask("makefavorite?value=abc");
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("error").toString(), QStringLiteral("Please provide a string of minimum 4 letters long"));
    QCOMPARE(context->favoriteDevice(), QString());

    QCOMPARE(ask("makefavorite?value=Kelvora-8 (X1)&node=9").value("result"), QJsonValue(true));
    QCOMPARE(context->settings()->getFavoriteDevice(), QStringLiteral("Kelvora-8 (X1)"));
    reply = ask("getfavoritedevicename?node=9");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("device").toString(), QStringLiteral("Kelvora-8 (X1)"));
}

void TestDeviceCommands::setMontageRefusals()
{
    QCOMPARE(ask("setmontage?channelnames=A,B").value("error").toString(),
             QStringLiteral("Device is not connected"));

    QVERIFY(searchGenerator());
    QVERIFY(ask("startdevice?id=0").value("result").toBool());
    DudedeCore* core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);

    struct Case
    {
        const char* message;
        bool result;
    };
    // A wrong count is refused without a text and changes nothing.
    for (const Case& c : {Case{"setmontage", false}, Case{"setmontage?channelnames=", false},
                          Case{"setmontage?channelnames=A", false}, Case{"setmontage?channelnames=A,B,C", false},
                          Case{"setmontage?channelnames=A,,B", false}}) {
        const QJsonObject reply = ask(c.message);
        QVERIFY2(reply.value("result") == QJsonValue(c.result) && !reply.contains("error"), qPrintable(text(reply)));
    }
    QCOMPARE(core->getCurrentMontageChannelNames(), (QStringList{"O1", "O2"}));
    QCOMPARE(ask("setmontage?channelnames=Left,").value("result"), QJsonValue(true));
    QCOMPARE(core->getCurrentMontageChannelNames(), (QStringList{"Left", ""}));
    QCOMPARE(ask("setmontage?channelnames=X1,X2").value("result"), QJsonValue(true));
    QCOMPARE(strings(ask("currentdeviceinfo").value("currentChannelsNames")), (QStringList{"X1", "X2"}));

    // A recording started on the core itself: a rename is refused, even with valid names.
    bool recording = false;
    runOnThreadOf(core, [core, &recording] { recording = core->startRecord(QStringLiteral("montage"), false); });
    QVERIFY(recording);
    const QJsonObject refused = ask("setmontage?channelnames=Y1,Y2");
    QCOMPARE(refused.value("result"), QJsonValue(false));
    QCOMPARE(refused.value("error").toString(), QStringLiteral("Cannot change montage while recording is on"));
    QCOMPARE(core->getCurrentMontageChannelNames(), (QStringList{"X1", "X2"}));
    const QJsonObject status = ask("currentdeviceinfo");
    QCOMPARE(status.value("isRecording"), QJsonValue(true));
    QVERIFY(status.value("recordDuration").isDouble());

    QString error;
    QVERIFY(!core->stopRecord(&error).isEmpty());
    QCOMPARE(ask("setmontage?channelnames=Y1,Y2").value("result"), QJsonValue(true));
}

void TestDeviceCommands::startDeviceWhileTheDeviceStops()
{
    // A headset that never confirms its stop: every stop lasts the core's whole time-out.
    TestDiscovery discovery;
    DudedeCore* core = context->core(0);
    core->discoveryAgent = &discovery;
    runOnThreadOf(core, [core] {
        core->setHeadsetFactory([](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
            auto* headset = new SimulatedHeadset(info.name());
            headset->setConfirmStop(false);
            return new KelvoraDevice(info, headset, parent);
        });
    });
    context->virtualDevicesSettings()->setIsEnabled(false);
    const QString name = QStringLiteral("Kelvora-4 (A7)");

    QVERIFY(ask("startsearch").value("result").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(discovery.starts, 1, 10000);
    discovery.find(name);
    QTRY_COMPARE_WITH_TIMEOUT(ask("devicecount").value("deviceCount"), QJsonValue(1), 10000);
    QVERIFY(ask("startdevice?sn=a7").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(ask("currentdeviceinfo").value("result").toBool(), 10000);
    QCOMPARE(ask("currentdeviceinfo").value("currentFrequency"), QJsonValue(125));

    // The device is stopped on its core's thread (as when it is lost or the
    // application ends it) and a client's start of the same headset follows at once.
    QMetaObject::invokeMethod(core, [core] { core->stopDevice(); }, Qt::QueuedConnection);
    const QJsonObject start = ask("startdevice?sn=a7");
    // Answered at once, racing the stop: refused while the headset still
    // runs, or posted once the stop has begun (and then refused by the core).
    if (start.value("result") == QJsonValue(false))
        QVERIFY2(start.value("error").toString().startsWith("Device '" + name + "' is already started"),
                 qPrintable(text(start)));
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStopping(), 10000);
    // The core refuses to start an object that still stops; the status says so
    // and shows no remains of the stopped device.
    QTest::qWait(300);
    const QJsonObject status = ask("currentdeviceinfo");
    QCOMPARE(status.value("result"), QJsonValue(false));
    QCOMPARE(status.value("currentChannels"), QJsonValue(0));
    QCOMPARE(status.value("device").toObject().value("name").toString(), QString());

    // Found again by a client's search, the headset starts as a new object
    // while the old one's stop still runs out.
    QVERIFY(ask("startsearch").value("result").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(discovery.starts, 2, 10000);
    discovery.find(name);
    QTRY_COMPARE_WITH_TIMEOUT(ask("devicecount").value("deviceCount"), QJsonValue(1), 10000);
    QVERIFY(ask("startdevice?sn=A7").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(ask("currentdeviceinfo").value("result").toBool(), 10000);
    QCOMPARE(ask("currentdeviceinfo").value("device").toObject().value("name").toString(), name);
    QTRY_VERIFY_WITH_TIMEOUT(!core->isDeviceStopping(), 20000);
    QVERIFY(ask("currentdeviceinfo").value("result").toBool());
    runOnThreadOf(core, [core] { core->shutdown(); });
    core->discoveryAgent = nullptr;
}

void TestDeviceCommands::startDeviceRefusals()
{
    QVERIFY(searchGenerator());
    QVERIFY(ask("startdevice?id=0").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(ask("currentdeviceinfo").value("result").toBool(), 10000);
    DudedeCore* core = context->core(0);
    QVERIFY(core->startRecord("running", false));

    // The running device is not started again: the answer says so and the
    // recording goes on.
    const QJsonObject again = ask("startdevice?sn=generator");
    QCOMPARE(again.value("result"), QJsonValue(false));
    QVERIFY2(again.value("error").toString().startsWith("Device 'GeneratorDevice' is already started"),
             qPrintable(text(again)));
    QTest::qWait(200);
    QVERIFY(core->isRecording());
    QVERIFY(ask("currentdeviceinfo").value("result").toBool());
    core->stopRecord();

    // A start whose histories would pass the memory budget is refused with the figures.
    QVERIFY(ask("startsearch?node=1").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(ask("devicecount?node=1").value("deviceCount").toInt() >= 1, 10000);
    HistoryMemoryBudget::instance().setLimitBytes(64 * 1024);
    const QJsonObject refused = ask("startdevice?node=1&id=0");
    QCOMPARE(refused.value("result"), QJsonValue(false));
    const QString error = refused.value("error").toString();
    QVERIFY2(error.contains("10 s x 2 channels x 250 Hz") && error.contains("memory budget of 0.1 MB"),
             qPrintable(error));
    QTest::qWait(200);
    QVERIFY(!ask("currentdeviceinfo?node=1").value("result").toBool());
}

void TestDeviceCommands::recordPausedFollowsEveryClient()
{
    QVERIFY(searchGenerator());
    QVERIFY(ask("startdevice?id=0").value("result").toBool());
    DudedeCore* core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    auto paused = [this](const char* message = "currentdeviceinfo") {
        return ask(QString::fromLatin1(message)).value("recordPaused");
    };
    auto pausedInAll = [this] {
        return ask("currentdevicesinfo").value("devices").toArray().at(0).toObject().value("recordPaused");
    };

    QCOMPARE(paused(), QJsonValue(false));
    bool started = false;
    runOnThreadOf(core, [core, &started] { started = core->startRecord(QStringLiteral("pausing"), false); });
    QVERIFY(started);
    QCOMPARE(paused(), QJsonValue(false));

    // Paused and continued by a client: the commands are posted, the status follows.
    QVERIFY(ask("pauserecord").value("result").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(paused(), QJsonValue(true), 5000);
    QCOMPARE(pausedInAll(), QJsonValue(true));
    const QJsonObject status = ask("currentdeviceinfo");
    QCOMPARE(status.value("isRecording"), QJsonValue(true));
    QVERIFY(status.value("recordDuration").isDouble());
    QVERIFY(ask("continuerecord").value("result").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(paused(), QJsonValue(false), 5000);

    // Paused on the core itself (another program's script): the same answer for every client.
    bool done = false;
    runOnThreadOf(core, [core, &done] { done = core->pauseRecord(); });
    QVERIFY(done);
    QCOMPARE(paused(), QJsonValue(true));
    QCOMPARE(paused("currentdeviceinfo?node=1"), QJsonValue(false));

    // A stopped recording is not a paused one.
    QString error;
    QVERIFY(!core->stopRecord(&error).isEmpty());
    QCOMPARE(paused(), QJsonValue(false));
    QCOMPARE(ask("currentdeviceinfo").value("isRecording"), QJsonValue(false));
}

// A client tells one recording from the next by the name the status gives, as the listing and
// the stop give it: a start that replaced the running recording, whatever its time, is another.
void TestDeviceCommands::statusNamesTheRunningRecording()
{
    QVERIFY(searchGenerator());
    QVERIFY(ask("startdevice?id=0").value("result").toBool());
    DudedeCore* core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    QVERIFY(!ask("currentdeviceinfo").contains("recordName"));

    auto runningRow = [this] {
        for (const QJsonValue& row : ask("records?action=files").value("files").toArray()) {
            if (row.toObject().value("running").toBool())
                return row.toObject().value("path").toString();
        }
        return QString();
    };
    QVERIFY(ask("startrecord?path=first").value("result").toBool());
    QJsonObject status = ask("currentdeviceinfo");
    QCOMPARE(status.value("isRecording"), QJsonValue(true));
    QCOMPARE(status.value("recordName"), QJsonValue("first"));
    QCOMPARE(runningRow(), QStringLiteral("first"));
    QCOMPARE(ask("currentdevicesinfo").value("devices").toArray().at(0).toObject().value("recordName"),
             QJsonValue("first"));
    QVERIFY(!ask("currentdevicesinfo").value("devices").toArray().at(1).toObject().contains("recordName"));
    QTRY_VERIFY_WITH_TIMEOUT(ask("currentdeviceinfo").value("recordDuration").toDouble() >= 1.5, 10000);

    // Another client's start ends it and begins the next: the status names the new one at once.
    QVERIFY(ask("startrecord?path=second&noinvoke=1").value("result").toBool());
    status = ask("currentdeviceinfo");
    QCOMPARE(status.value("recordName"), QJsonValue("second"));
    QVERIFY2(status.value("recordDuration").toDouble() < 1.5, qPrintable(text(status)));
    QCOMPARE(runningRow(), QStringLiteral("second"));

    // The stop names the same recording; afterwards no name is given.
    const QJsonObject stopped = ask("stoprecord");
    QCOMPARE(stopped.value("baseName"), QJsonValue("second"));
    QVERIFY(!ask("currentdeviceinfo").contains("recordName"));
}

QTEST_GUILESS_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
