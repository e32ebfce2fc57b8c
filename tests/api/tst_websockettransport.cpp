// The WebSocket side: the queue answers in arrival order, never twice at once,
// never to the wrong connection; binary echo; the in-process entry.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "testcommands.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

// Qt Test suite that drives a KelvoraDataServer's WebSocket port with WsClient connections and
// checks the replies. init builds a fresh context and server through makeServer, registers the
// test commands and empties Wait::log, and cleanup deletes both, so every test starts clean. Tests
// send text commands in several forms, binary frames and timed wait commands, then compare the
// JSON replies, their order and their count against what was sent. Some tests also call
// processManualMessage directly, rebuild the server with a lower per-client queue limit, or stop
// it.
class TestWebSocketTransport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void repliesComeInArrivalOrder();
    void twoClientsEachGetTheirOwn();
    void allFormsOverWebSocket();
    void binaryIsEchoedByteForByte();
    void manualMessageAnswersAtOnce();
    void aWaitingCommandIsNotOvertaken();
    void messagesOfAGoneClientReachNoLaterClient();
    void aClientOverTheQueueCapIsClosed();
    void stopClosesTheWebSocketSideOnly();

private:
    // The port is narrowed to quint16 because that is what WsClient::open takes.
    quint16 wsPort() const { return quint16(server->portWebSocket()); }
    // Deletes any earlier server first, so a test can call it again with other limits; a QVERIFY2
    // failure is recorded but only returns from this helper.
    void makeServer(const ServerLimits& limits);
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestWebSocketTransport::init()
{
    context = new FakeApplicationContext(1, false);
    QVERIFY(context->isValid());
    makeServer(ServerLimits());
    // aWaitingCommandIsNotOvertaken compares the whole log, so entries from earlier tests must not
    // remain.
    Wait::log.clear();
}

void TestWebSocketTransport::makeServer(const ServerLimits& limits)
{
    delete server;
    server = new KelvoraDataServer(context, 0, 0, QString(), nullptr, limits);
    addTestCommands(*server, context);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    // allFormsOverWebSocket expects the bare "version" reply to report this same HTTP port.
    context->setHttpPort(server->portHTTP());
}

void TestWebSocketTransport::cleanup()
{
    // The server goes first because it was built holding the context pointer.
    delete server;
    server = nullptr;
    delete context;
}

void TestWebSocketTransport::repliesComeInArrivalOrder()
{
    WsClient client;
    QVERIFY(client.open(wsPort()));
    // All 200 are sent without waiting, so many sit in the queue at once.
    const int n = 200;
    for (int i = 0; i < n; ++i)
        client.send(QStringLiteral("echo?i=%1").arg(i));
    QVERIFY(client.waitForTexts(n));
    for (int i = 0; i < n; ++i) {
        const QJsonObject reply = client.text(i);
        QCOMPARE(reply.value("args").toObject().value("i").toString(), QString::number(i));
        QCOMPARE(reply.value("command").toString(), QStringLiteral("echo"));
        QVERIFY(!reply.contains("id")); // replies carry no message id
    }
    // The extra 100 ms gives any duplicate reply time to arrive and raise the count above n.
    QTest::qWait(100);
    QCOMPARE(client.texts.size(), n); // each answered once
}

void TestWebSocketTransport::twoClientsEachGetTheirOwn()
{
    WsClient a;
    WsClient b;
    QVERIFY(a.open(wsPort()));
    QVERIFY(b.open(wsPort()));
    for (int i = 0; i < 50; ++i) {
        a.send(QStringLiteral("echo?from=a&i=%1").arg(i));
        b.send(QStringLiteral("echo?from=b&i=%1").arg(i));
    }
    QVERIFY(a.waitForTexts(50));
    QVERIFY(b.waitForTexts(50));
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(a.text(i).value("args").toObject().value("from").toString(), QStringLiteral("a"));
        QCOMPARE(a.text(i).value("args").toObject().value("i").toString(), QString::number(i));
        QCOMPARE(b.text(i).value("args").toObject().value("from").toString(), QStringLiteral("b"));
        QCOMPARE(b.text(i).value("args").toObject().value("i").toString(), QString::number(i));
    }
}

// The four forms are a JSON object, a bare name, a name with a query, and truncated JSON that must
// yield a failed reply.
void TestWebSocketTransport::allFormsOverWebSocket()
{
    WsClient client;
    QVERIFY(client.open(wsPort()));
    client.send(R"({"command":"Version"})");
    client.send("version");
    client.send("echo?x=1");
    client.send(R"({"command": )");
    QVERIFY(client.waitForTexts(4));
    QCOMPARE(client.text(0).value("command").toString(), QStringLiteral("version"));
    QCOMPARE(client.text(0).value("version").toString(), QStringLiteral("1.2.0"));
    QCOMPARE(client.text(1).value("port").toInt(), server->portHTTP());
    QCOMPARE(client.text(2).value("args").toObject().value("x").toString(), QStringLiteral("1"));
    QVERIFY(client.text(3).contains("jsonError"));
    QCOMPARE(client.text(3).value("result"), QJsonValue(false));
    // Only the raw text of the first reply is checked for newlines.
    QVERIFY(!client.texts.at(0).contains('\n')); // compact
}

void TestWebSocketTransport::binaryIsEchoedByteForByte()
{
    WsClient client;
    QVERIFY(client.open(wsPort()));
    // 70000 bytes is above 65535, so the frame needs the WebSocket 64-bit length form.
    QByteArray bytes(70000, '\0');
    // The fixed seed 7 gives the same bytes on every run.
    QRandomGenerator generator(7);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    bytes[0] = '\0';
    client.socket.sendBinaryMessage(bytes);
    // An empty binary frame must come back as an empty array, not be dropped.
    client.socket.sendBinaryMessage(QByteArray());
    QVERIFY(client.waitForBinaries(2));
    QCOMPARE(client.binaries.at(0), bytes);
    QCOMPARE(client.binaries.at(1), QByteArray());
    QVERIFY(client.texts.isEmpty());
}

void TestWebSocketTransport::manualMessageAnswersAtOnce()
{
    WsClient client;
    QVERIFY(client.open(wsPort()));
    client.send("echo?i=queued");
    // Let the message arrive but not the next queue tick.
    QTRY_VERIFY_WITH_TIMEOUT(client.socket.bytesToWrite() == 0, 5000);
    // The manual message is answered synchronously through the return value while the socket
    // message is still waiting for its queue tick.
    const QString answer = server->processManualMessage("echo?i=manual");
    QCOMPARE(QJsonDocument::fromJson(answer.toUtf8()).object().value("args").toObject().value("i").toString(),
             QStringLiteral("manual"));
    QVERIFY(!answer.contains('\n'));
    // The queued message is still answered afterwards, on the socket.
    QVERIFY(client.waitForTexts(1));
    QCOMPARE(client.text(0).value("args").toObject().value("i").toString(), QStringLiteral("queued"));
}

void TestWebSocketTransport::aWaitingCommandIsNotOvertaken()
{
    WsClient client;
    QVERIFY(client.open(wsPort()));
    // The first command waits in a nested event loop over several queue ticks.
    client.send("wait?ms=300&seq=1");
    client.send("wait?ms=0&seq=2");
    client.send("wait?ms=0&seq=3");
    QVERIFY(client.waitForTexts(3));
    // Seq 2 must not begin until seq 1 ends, even though the 300 ms wait spins a nested loop in
    // which queue ticks fire.
    QCOMPARE(Wait::log, (QStringList{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.text(i).value("seq").toString(), QString::number(i + 1));
}

void TestWebSocketTransport::messagesOfAGoneClientReachNoLaterClient()
{
    auto* gone = new WsClient;
    QVERIFY(gone->open(wsPort()));
    // The 200 ms wait holds the following echoes behind it in this client's queue.
    gone->send("wait?ms=200&seq=gone");
    for (int i = 0; i < 20; ++i)
        gone->send(QStringLiteral("echo?from=gone&i=%1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(gone->socket.bytesToWrite() == 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(Wait::log.contains("end gone"), 10000);
    // Abort drops the connection without a close handshake, right after the wait has ended, while
    // echoes may still be queued.
    gone->socket.abort();
    delete gone;

    // Later clients may well get a socket at the same address as the gone one.
    QList<WsClient*> later;
    for (int k = 0; k < 5; ++k) {
        auto* client = new WsClient;
        QVERIFY(client->open(wsPort()));
        client->send(QStringLiteral("echo?from=later%1").arg(k));
        later << client;
    }
    for (int k = 0; k < 5; ++k) {
        QVERIFY(later[k]->waitForTexts(1));
        // The extra 100 ms lets any stray reply meant for the gone client arrive before the check.
        QTest::qWait(100);
        for (const QString& text : std::as_const(later[k]->texts))
            QVERIFY2(!text.contains("gone"), qPrintable(text));
        QCOMPARE(later[k]->texts.size(), 1);
    }
    qDeleteAll(later);
}

void TestWebSocketTransport::aClientOverTheQueueCapIsClosed()
{
    ServerLimits limits;
    // With a cap of 5, twenty echoes queued behind a held command must exceed it.
    limits.maxQueuedMessagesPerClient = 5;
    makeServer(limits);
    WsClient greedy;
    WsClient polite;
    QVERIFY(greedy.open(wsPort()));
    QVERIFY(polite.open(wsPort()));
    // The 300 ms hold keeps the queue from draining, so the echoes pile up past the cap.
    greedy.send("wait?ms=300&seq=hold");
    for (int i = 0; i < 20; ++i)
        greedy.send(QStringLiteral("echo?i=%1").arg(i));
    QVERIFY(greedy.waitDisconnected());
    QCOMPARE(greedy.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    // The other client on the same server must still be served after greedy is closed.
    polite.send("version");
    QVERIFY(polite.waitForTexts(1));
    QCOMPARE(polite.text(0).value("result"), QJsonValue(true));
}

void TestWebSocketTransport::stopClosesTheWebSocketSideOnly()
{
    // After stop, WebSocket connections are refused, but processManualMessage still answers.
    server->stop();
    WsClient client;
    QVERIFY(!client.open(wsPort()));
    QCOMPARE(server->processManualMessage("version").contains("1.2.0"), true);
}

QTEST_GUILESS_MAIN(TestWebSocketTransport)
#include "tst_websockettransport.moc"
