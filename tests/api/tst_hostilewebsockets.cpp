// WebSocket clients as hostile peers drive them: pings without reading the
// pongs, connections that never say anything, backlogs that add up across
// clients, and frames a client must never send.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "rawhttp.h"
#include "rawwebsocket.h"
#include "testcommands.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A raw client after its handshake, taking nothing off the wire.
std::unique_ptr<RawHttpConnection> silentPeer(quint16 port)
{
    auto peer = std::make_unique<RawHttpConnection>(port);
    peer->write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(port)));
    if (peer->readReply(10000, true).status != 101)
        return nullptr;
    peer->socket().setReadBufferSize(1);
    return peer;
}

} // namespace

class TestHostileWebSockets : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pongsOfAPingFloodCountAgainstTheCap();
    void silentClientsMakeRoomNearTheCap();
    void silentClientsStayWhileThereIsRoom();
    void quietClientGivesItsPlaceAtTheCap_data();
    void quietClientGivesItsPlaceAtTheCap();
    void clientInTheMiddleOfAMessageKeepsItsPlace_data();
    void clientInTheMiddleOfAMessageKeepsItsPlace();
    void unsentBytesOfAllClientsAreCapped();
    void unmaskedFrameClosesTheConnection_data();
    void unmaskedFrameClosesTheConnection();

private:
    void makeServer(const ServerLimits& limits = ServerLimits());
    quint16 wsPort() const { return quint16(server->portWebSocket()); }
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestHostileWebSockets::init()
{
    context = new FakeApplicationContext(1, false);
    QVERIFY(context->isValid());
    makeServer();
}

void TestHostileWebSockets::makeServer(const ServerLimits& limits)
{
    delete server;
    server = new KelvoraDataServer(context, 0, 0, QString(), nullptr, limits);
    addTestCommands(*server, context);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    context->setHttpPort(server->portHTTP());
}

void TestHostileWebSockets::cleanup()
{
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
}

void TestHostileWebSockets::pongsOfAPingFloodCountAgainstTheCap()
{
    ServerLimits limits;
    limits.maxUnsentBytesPerClient = 256 * 1024;
    makeServer(limits);
    const auto peer = silentPeer(wsPort());
    QVERIFY(peer);
    QCOMPARE(server->clientCount(), 1);

    QByteArray burst;
    const QByteArray ping = RawWebSocket::frame(RawWebSocket::Ping, QByteArray(125, 'p'));
    for (int i = 0; i < 1000; ++i)
        burst += ping;
    qint64 most = 0;
    QElapsedTimer clock;
    clock.start();
    // Up to two million pings; a bound for a broken server only.
    for (int sent = 0; sent < 2000 && server->clientCount() == 1 && clock.elapsed() < 30000;) {
        if (peer->socket().bytesToWrite() < 4 * burst.size()) {
            peer->socket().write(burst);
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        most = qMax(most, server->webSocketUnsentBytes());
    }
    QCOMPARE(server->clientCount(), 0);
    // Closed within a moment of passing the cap, not after hundreds of MiB.
    QVERIFY2(most < limits.maxUnsentBytesPerClient + 1024 * 1024, qPrintable(QString::number(most)));
}

void TestHostileWebSockets::silentClientsMakeRoomNearTheCap()
{
    ServerLimits limits;
    limits.maxWebSocketClients = 4;
    limits.webSocketSilentGraceMs = 1500;
    makeServer(limits);

    WsClient talking;
    QVERIFY(talking.open(wsPort()));
    talking.send("version");
    QVERIFY(talking.waitForTexts(1));
    std::vector<std::unique_ptr<WsClient>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<WsClient>());
        QVERIFY(silent.back()->open(wsPort()));
    }
    QCOMPARE(server->clientCount(), 4);
    // Within the grace time a full house turns newcomers away.
    WsClient early;
    early.open(wsPort());
    QVERIFY(early.waitDisconnected());

    // Past their grace time silent clients go until the clients are no longer near their cap.
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 2, 5000);
    QTest::qWait(300);
    QCOMPARE(server->clientCount(), 2);
    QCOMPARE(std::count_if(silent.cbegin(), silent.cend(), [](const auto& c) { return c->disconnected; }), 2);
    // The front end gets a place again, and the client that spoke kept its own.
    WsClient frontEnd;
    QVERIFY(frontEnd.open(wsPort()));
    frontEnd.send("version");
    QVERIFY(frontEnd.waitForTexts(1));
    talking.send("version");
    QVERIFY(talking.waitForTexts(2));
    QVERIFY(!talking.disconnected);
}

void TestHostileWebSockets::silentClientsStayWhileThereIsRoom()
{
    ServerLimits limits;
    limits.maxWebSocketClients = 8;
    limits.webSocketSilentGraceMs = 100;
    makeServer(limits);
    WsClient a;
    WsClient b;
    QVERIFY(a.open(wsPort()));
    QVERIFY(b.open(wsPort()));
    QTest::qWait(500);
    QCOMPARE(server->clientCount(), 2);
    QVERIFY(!a.disconnected);
    QVERIFY(!b.disconnected);
}

void TestHostileWebSockets::quietClientGivesItsPlaceAtTheCap_data()
{
    QTest::addColumn<bool>("spokeOnce");
    QTest::newRow("asked once, then silent") << true;
    QTest::newRow("never said anything") << false;
}

void TestHostileWebSockets::quietClientGivesItsPlaceAtTheCap()
{
    QFETCH(bool, spokeOnce);
    ServerLimits limits;
    limits.maxWebSocketClients = 2;
    limits.webSocketIdleTimeoutMs = 300;
    // A client that never said anything gives way once past the time it is given to send.
    limits.slowSenderGraceMs = 300;
    makeServer(limits);
    WsClient talker;
    WsClient quiet;
    QVERIFY(talker.open(wsPort()));
    QVERIFY(quiet.open(wsPort()));
    if (spokeOnce) {
        quiet.send("grabfiltereddata");
        QVERIFY(quiet.waitForTexts(1));
    }
    QTest::qWait(limits.webSocketIdleTimeoutMs + 100);
    talker.send("version");
    QVERIFY(talker.waitForTexts(1));

    WsClient newcomer;
    QVERIFY(newcomer.open(wsPort()));
    newcomer.send("version");
    QVERIFY(newcomer.waitForTexts(1));
    QVERIFY(quiet.waitDisconnected());
    QCOMPARE(quiet.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QVERIFY(!talker.disconnected);
    QCOMPARE(server->clientCount(), 2);
}

void TestHostileWebSockets::clientInTheMiddleOfAMessageKeepsItsPlace_data()
{
    QTest::addColumn<bool>("spokeBefore");
    QTest::addColumn<QByteArray>("begun"); // what of the message has come
    QTest::addColumn<QByteArray>("rest");

    const QByteArray message = "echo?x=" + QByteArray(300, 'm');
    const QByteArray whole = RawWebSocket::frame(RawWebSocket::Text, message);
    // A message in two frames: the first not marked final, then a continuation.
    QByteArray first = RawWebSocket::frame(RawWebSocket::Text, message.left(100));
    first[0] = char(first.at(0) & 0x7f);
    const QByteArray continuation = RawWebSocket::frame(RawWebSocket::Opcode(0), message.mid(100));
    const QByteArray ping = RawWebSocket::frame(RawWebSocket::Ping, "p");

    QTest::newRow("first fragment of its first message") << false << first << continuation;
    QTest::newRow("first fragment, then a ping") << true << first + ping << continuation;
    QTest::newRow("half a frame of its first message") << false << whole.left(150) << whole.mid(150);
    QTest::newRow("half a frame, having spoken before") << true << whole.left(150) << whole.mid(150);
    QTest::newRow("one byte of a frame") << true << whole.left(1) << whole.mid(1);
}

// A client whose message is arriving at a real client's pace is at work
// however long since its last one: neither newcomers at the cap nor the
// watch for silent clients near it take its place.
void TestHostileWebSockets::clientInTheMiddleOfAMessageKeepsItsPlace()
{
    QFETCH(bool, spokeBefore);
    QFETCH(QByteArray, begun);
    QFETCH(QByteArray, rest);
    ServerLimits limits;
    limits.maxWebSocketClients = 1;
    limits.webSocketIdleTimeoutMs = 300;
    limits.webSocketSilentGraceMs = 300;
    limits.minSendBytesPerSecond = 0; // every message arriving counts as at a real pace
    makeServer(limits);

    RawHttpConnection sender(wsPort());
    sender.write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(wsPort())));
    QCOMPARE(sender.readReply(10000, true).status, 101);
    if (spokeBefore) {
        sender.write(RawWebSocket::frame(RawWebSocket::Text, "version"));
        QCOMPARE(QJsonDocument::fromJson(sender.readFrame()).object().value("command").toString(),
                 QStringLiteral("version"));
    }
    sender.write(begun);
    // Long enough that a client without a message under way would give way.
    QTest::qWait(limits.webSocketIdleTimeoutMs + 200);
    QCOMPARE(server->clientCount(), 1);

    WsClient newcomer;
    newcomer.open(wsPort());
    QVERIFY(newcomer.waitDisconnected());
    QCOMPARE(newcomer.socket.closeReason(), QStringLiteral("Too many connections"));

    sender.write(rest);
    int opcode = 0;
    QByteArray reply = sender.readFrame(10000, &opcode);
    if (opcode == RawWebSocket::Pong)
        reply = sender.readFrame(10000, &opcode);
    QCOMPARE(opcode, int(RawWebSocket::Text));
    const QJsonObject answer = QJsonDocument::fromJson(reply).object();
    QCOMPARE(answer.value("command").toString(), QStringLiteral("echo"));
    QCOMPARE(answer.value("args").toObject().value("x").toString(), QString(300, 'm'));
    QVERIFY(sender.isConnected());
    QCOMPARE(server->clientCount(), 1);
}

void TestHostileWebSockets::unsentBytesOfAllClientsAreCapped()
{
    ServerLimits limits;
    limits.maxUnsentBytesAllClients = 4 * 1024 * 1024;
    // Each client alone stays within its own caps.
    limits.maxUnsentBytesPerClient = 1ll << 40;
    limits.maxQueuedBytesPerClient = 1ll << 40;
    makeServer(limits);
    std::vector<std::unique_ptr<RawHttpConnection>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(silentPeer(wsPort()));
        QVERIFY(peers.back());
    }
    WsClient reader;
    QVERIFY(reader.open(wsPort()));
    QCOMPARE(server->clientCount(), 4);

    const QByteArray request = RawWebSocket::frame(RawWebSocket::Text, "echo?x=" + QByteArray(512 * 1024, 'x'));
    qint64 most = 0;
    for (int round = 0; round < 200 && server->clientCount() == 4; ++round) {
        for (auto& peer : peers) {
            if (peer->isConnected())
                peer->socket().write(request);
        }
        QTest::qWait(20);
        most = qMax(most, server->webSocketUnsentBytes());
    }
    QVERIFY(server->clientCount() < 4);
    QVERIFY2(most < limits.maxUnsentBytesAllClients + 8 * 1024 * 1024, qPrintable(QString::number(most)));
    // The client that reads was never the one to go.
    reader.send("version");
    QVERIFY(reader.waitForTexts(1));
    QVERIFY(!reader.disconnected);
}

void TestHostileWebSockets::unmaskedFrameClosesTheConnection_data()
{
    QTest::addColumn<int>("opcode");
    QTest::newRow("text") << int(RawWebSocket::Text);
    QTest::newRow("binary") << int(RawWebSocket::Binary);
    QTest::newRow("ping") << int(RawWebSocket::Ping);
}

void TestHostileWebSockets::unmaskedFrameClosesTheConnection()
{
    QFETCH(int, opcode);
    Wait::log.clear();
    RawHttpConnection peer(wsPort());
    peer.write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(wsPort())));
    QCOMPARE(peer.readReply(10000, true).status, 101);
    peer.write(RawWebSocket::frame(RawWebSocket::Opcode(opcode), "wait?ms=0&seq=unmasked", false));
    // RFC 6455 section 5.1: the server closes a connection whose client sends an unmasked frame.
    QVERIFY(peer.waitClosed(10000));
    QVERIFY(Wait::log.isEmpty());
    QTRY_COMPARE(server->clientCount(), 0);
}

QTEST_GUILESS_MAIN(TestHostileWebSockets)
#include "tst_hostilewebsockets.moc"
