// The server among running cores: requests that meet a device stopping and
// starting on its core's thread, clients that leave mid-command, and a server
// that goes away with work still queued.
#include "dudedecore.h"
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "rawhttp.h"
#include "testcommands.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QtTest>

class TestApiInteractions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void requestsWhileADeviceStopsAndStarts();
    void nodesAddressTheirOwnCores();
    void webSocketClientLeavesWhileItsCommandRuns();
    void serverGoesAwayWithMessagesQueued();

private:
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestApiInteractions::init()
{
    Wait::log.clear();
    context = new FakeApplicationContext(2, true);
    QVERIFY(context->isValid());
    server = new KelvoraDataServer(context, 0, 0, QString());
    addTestCommands(*server, context);
    QVERIFY(server->start());
}

void TestApiInteractions::cleanup()
{
    delete server;
    server = nullptr;
    delete context;
}

void TestApiInteractions::requestsWhileADeviceStopsAndStarts()
{
    DudedeCore* core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));

    int answered = 0;
    for (int round = 0; round < 6; ++round) {
        // The core's own thread stops or restarts its device while requests arrive.
        QMetaObject::invokeMethod(core, [core, round] {
            if (round % 2 == 0) {
                core->stopDevice();
            } else {
                core->startDeviceSearch();
                for (const DeviceInfo& info : core->getFoundDevices()) {
                    if (info.name == QLatin1String("GeneratorDevice"))
                        core->startDevice(info, {}, -1);
                }
            }
        }, Qt::QueuedConnection);
        for (int i = 0; i < 20; ++i) {
            const QJsonObject reply =
                QJsonDocument::fromJson(server->processManualMessage("corestate?node=0").toUtf8()).object();
            QCOMPARE(reply.value("result"), QJsonValue(true));
            const double frequency = reply.value("frequency").toDouble();
            QVERIFY2(frequency == 0.0 || frequency == 250.0, qPrintable(QString::number(frequency)));
            client.send("corestate?node=0");
            QTest::qWait(2);
        }
        answered += 20;
        QVERIFY(client.waitForTexts(answered));
    }
    for (int i = 0; i < client.texts.size(); ++i)
        QCOMPARE(client.text(i).value("result"), QJsonValue(true));
}

void TestApiInteractions::nodesAddressTheirOwnCores()
{
    QTRY_VERIFY_WITH_TIMEOUT(context->core(1)->isDeviceStarted(), 10000);
    QMetaObject::invokeMethod(context->core(0), [this] { context->core(0)->stopDevice(); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!context->core(0)->isDeviceStarted(), 10000);
    QJsonObject reply = server->processAnyMessage("corestate?node=1", {});
    QCOMPARE(reply.value("deviceStarted"), QJsonValue(true));
    QCOMPARE(reply.value("channels").toString(), QStringLiteral("O1,O2"));
    reply = server->processAnyMessage("corestate?node=0", {});
    QCOMPARE(reply.value("deviceStarted"), QJsonValue(false));
    reply = server->processAnyMessage("corestate?node=2", {});
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(context->coreIndex(context->core(1)), 1);
    QCOMPARE(context->coreIndex(nullptr), -1);
}

void TestApiInteractions::webSocketClientLeavesWhileItsCommandRuns()
{
    auto* leaving = new WsClient;
    QVERIFY(leaving->open(quint16(server->portWebSocket())));
    leaving->send("wait?ms=400&seq=leaving");
    leaving->send("wait?ms=0&seq=never");
    // Fires inside the command's nested event loop.
    QTimer::singleShot(150, leaving, [leaving] { leaving->socket.abort(); });
    QTRY_VERIFY_WITH_TIMEOUT(Wait::log.contains("end leaving"), 10000);
    QTest::qWait(100);
    QVERIFY(!Wait::log.contains("begin never")); // a gone client's messages are dropped
    QCOMPARE(server->clientCount(), 0);
    delete leaving;

    WsClient next;
    QVERIFY(next.open(quint16(server->portWebSocket())));
    next.send("version");
    QVERIFY(next.waitForTexts(1));
}

void TestApiInteractions::serverGoesAwayWithMessagesQueued()
{
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    for (int i = 0; i < 50; ++i)
        client.send(QStringLiteral("echo?i=%1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesToWrite() == 0, 5000);
    RawHttpConnection keepAlive(quint16(server->portHTTP()));
    keepAlive.write(requestBytes("GET", "/version", quint16(server->portHTTP())));
    QCOMPARE(keepAlive.readReply().status, 200);
    RawHttpConnection halfway(quint16(server->portHTTP()));
    halfway.write("GET /version HTTP/1.1\r\n");
    QTest::qWait(50);
    delete server;
    server = nullptr;
    QVERIFY(client.waitDisconnected());
    QVERIFY(keepAlive.waitClosed());
    QVERIFY(halfway.waitClosed());
}

QTEST_GUILESS_MAIN(TestApiInteractions)
#include "tst_apiinteractions.moc"
