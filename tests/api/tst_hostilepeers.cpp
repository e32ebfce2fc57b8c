// Strangers and greedy peers: who gets in (peer, Host, Origin, token) and
// what a peer may send (sizes, time, connections), on both ports.
#include "fakeapplicationcontext.h"
#include "globalconsole.h"
#include "kelvoradataserver.h"
#include "kelvorasettings.h"
#include "replyqueue.h"
#include "rawhttp.h"
#include "rawwebsocket.h"
#include "testcommands.h"
#include "wsclient.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QDir>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/socket.h>

namespace {

const QString Token = QStringLiteral("s3cret-token");
const QHostAddress StandInRemote(QStringLiteral("127.0.0.2"));

// Only 127.0.0.1 and ::1 are this machine, so 127.0.0.2 stands in for another one.
bool onlyFirstLoopbackIsLocal(const QHostAddress& address)
{
    return address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::LocalHostIPv6);
}

QJsonObject json(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

QStringList capturedLog;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedLog << message;
}

// One masked text frame, as a client sends it.
QByteArray clientTextFrame(const QByteArray& payload)
{
    QByteArray frame(1, char(0x81));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8)).append(char(size & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

QByteArray webSocketHandshake(const QByteArray& host)
{
    return "GET / HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// Whether this process holds the file open (its descriptors name their files).
bool isOpenHere(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QFileInfoList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& descriptor : descriptors) {
        if (descriptor.symLinkTarget() == target)
            return true;
    }
    return false;
}

// Makes the socket's close a reset (RST), as when a client is killed with
// replies unread: the server sees the client gone, not a closed sending side.
void resetOnClose(QTcpSocket& socket)
{
    const linger abortive{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// Only 127.0.0.2 is another machine; every other 127/8 address is this one
// (a page's preconnects come from all of them).
bool onlyStandInIsRemote(const QHostAddress& address)
{
    return address != StandInRemote;
}

// Slow senders as an attack runs them: each holds one connection from
// `from`, writes `opening` once connected (on the WebSocket port, `afterUpgrade`
// once the handshake is answered), then one byte of `drip` per tick (none when
// empty), and connects again at once whenever the server answers (408, 503, a
// close frame) or closes it. With `byteByByte` the opening after the handshake
// (`afterUpgrade`, or `opening` on HTTP) comes a byte per tick too.
class Tricklers : public QObject
{
public:
    Tricklers(int count, quint16 port, const QHostAddress& from, QByteArray opening, bool webSocket,
              QByteArray afterUpgrade, QByteArray drip, bool byteByByte = false)
        : m_port(port)
        , m_from(from)
        , m_opening(std::move(opening))
        , m_webSocket(webSocket)
        , m_afterUpgrade(std::move(afterUpgrade))
        , m_drip(std::move(drip))
        , m_byteByByte(byteByByte)
    {
        m_senders.resize(count);
        for (int i = 0; i < count; ++i)
            connectAgain(i);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (Sender& sender : m_senders) {
                if (!sender.socket || sender.socket->state() != QAbstractSocket::ConnectedState ||
                    (m_webSocket && !sender.upgraded))
                    continue;
                if (!sender.toTrickle.isEmpty()) {
                    sender.socket->write(sender.toTrickle.left(1));
                    sender.toTrickle.remove(0, 1);
                } else if (!m_drip.isEmpty()) {
                    sender.socket->write(m_drip);
                }
            }
        });
        m_timer.start(100);
    }
    ~Tricklers() override
    {
        m_timer.stop();
        for (Sender& sender : m_senders) {
            if (sender.socket) {
                sender.socket->disconnect(this);
                sender.socket->abort();
                sender.socket->deleteLater();
            }
        }
    }
    // Times the server closed or answered one of them (and it came back).
    int givenWay = 0;

private:
    struct Sender
    {
        QTcpSocket* socket = nullptr;
        QByteArray head;
        bool upgraded = false;
        QByteArray toTrickle; // of the opening, a byte per tick
    };

    void connectAgain(int i)
    {
        Sender& sender = m_senders[i];
        if (sender.socket) {
            sender.socket->disconnect(this);
            sender.socket->abort();
            sender.socket->deleteLater();
        }
        sender = Sender();
        auto* socket = new QTcpSocket(this);
        sender.socket = socket;
        connect(socket, &QTcpSocket::connected, this, [this, i, socket] {
            if (m_byteByByte && !m_webSocket)
                m_senders[i].toTrickle = m_opening;
            else
                socket->write(m_opening);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, i, socket] {
            Sender& s = m_senders[i];
            s.head += socket->readAll();
            const qsizetype end = s.head.indexOf("\r\n\r\n");
            if (m_webSocket && !s.upgraded && end >= 0 && s.head.startsWith("HTTP/1.1 101")) {
                s.upgraded = true;
                s.head.remove(0, end + 4);
                if (m_byteByByte)
                    s.toTrickle = m_afterUpgrade;
                else
                    socket->write(m_afterUpgrade);
            }
            if (!m_webSocket || !s.upgraded || !s.head.isEmpty())
                gone(i);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, i] { gone(i); });
        socket->bind(m_from);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }
    void gone(int i)
    {
        ++givenWay;
        QTimer::singleShot(0, this, [this, i] { connectAgain(i); });
        m_senders[i].socket->disconnect(this);
    }

    quint16 m_port;
    QHostAddress m_from;
    QByteArray m_opening;
    bool m_webSocket;
    QByteArray m_afterUpgrade;
    QByteArray m_drip;
    bool m_byteByByte;
    std::vector<Sender> m_senders;
    QTimer m_timer;
};

// A WebSocket frame header that announces a 1 MiB text message, masked.
QByteArray announcedLargeFrame()
{
    QByteArray head("\x81\xff", 2);
    const quint64 size = 1024 * 1024;
    for (int shift = 56; shift >= 0; shift -= 8)
        head.append(char((size >> shift) & 0xff));
    return head + QByteArray("\x12\x34\x56\x78", 4);
}

} // namespace

class TestHostilePeers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void httpAccess_data();
    void httpAccess();
    void webSocketAccess_data();
    void webSocketAccess();
    void webSocketWithWrongHostIsClosed();
    void platformPageRunsWhatTheBridgeAllows_data();
    void platformPageRunsWhatTheBridgeAllows();
    void platformPageMessagesInOneWriteKeepTheirOrder();
    void tokenAsFirstWebSocketMessage_data();
    void tokenAsFirstWebSocketMessage();
    void oversizeBodyIsRefusedBeforeItArrives();
    void oversizeChunkedBodyIsRefused();
    void bodyAtTheLimitIsServed();
    void oversizeHeaderIsRefused();
    void headerThatNeverEndsTimesOut();
    void idleConnectionIsClosed();
    void webSocketUpgradeOnTheHttpPortIsClosed();
    void tooManyHttpConnections();
    void leastProgressGivesWayAtTheCap_data();
    void leastProgressGivesWayAtTheCap();
    void newcomerIsRefusedWhileEveryRequestIsArriving();
    void unusedConnectionsNeverDisplaceClientsAtWork();
    void slowSendersGiveWayToTheUsersClients_data();
    void slowSendersGiveWayToTheUsersClients();
    void slowWebSocketSendersGiveWay_data();
    void slowWebSocketSendersGiveWay();
    void honestSendersKeepTheirPlaceInTheirFirstSeconds_data();
    void honestSendersKeepTheirPlaceInTheirFirstSeconds();
    void webSocketUploadKeepsItsPlaceBesideTricklingFrames();
    void newcomerTakesThePlaceOfAWebSocketClientThatSentNothing();
    void speakingNewcomersGetPlacesBesideSilentReconnectingClients();
    void oversizeWebSocketMessageClosesTheClient();
    void largeReplyReachesAReadingClient();
    void clientThatDoesNotReadIsClosed();
    void webSocketHandshakeThatNeverFinishes();
    void tooManyWebSocketClients();
    void peerThatReadsNothingIsClosedWhileItOwesReplies_data();
    void peerThatReadsNothingIsClosedWhileItOwesReplies();
    void departedClientsWorkIsDroppedAtOnce();
    void workQueuedOnOneConnectionIsCapped();
    void portInUseIsReported();
    void tokenNeverReachesTheLogNorTheSettingsList();

private:
    void makeServer(const ServerLimits& limits = ServerLimits());
    // A file of random bytes in the data folder; its name without extension is `base`.
    QByteArray writeRecordingFile(const QString& base, qsizetype size);
    quint16 httpPort() const { return quint16(server->portHTTP()); }
    quint16 wsPort() const { return quint16(server->portWebSocket()); }
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestHostilePeers::init()
{
    context = new FakeApplicationContext(1, false);
    QVERIFY(context->isValid());
    makeServer();
}

void TestHostilePeers::makeServer(const ServerLimits& limits)
{
    delete server;
    server = new KelvoraDataServer(context, 0, 0, QString(), nullptr, limits);
    addTestCommands(*server, context);
    server->accessPolicy().setLocalPeerCheck(onlyFirstLoopbackIsLocal);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    context->setHttpPort(server->portHTTP());
}

QByteArray TestHostilePeers::writeRecordingFile(const QString& base, qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    QFile file(context->dataFolder() + base + QStringLiteral(".edf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return data;
}

void TestHostilePeers::cleanup()
{
    BlockingText::released = true; // no writer outlives its test
    delete server;
    server = nullptr;
    BlockingText::released = false;
    BlockingText::cancelled = 0;
    delete server;
    server = nullptr;
    delete context;
}

void TestHostilePeers::httpAccess_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("token"); // the RemoteAccessToken setting
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const QByteArray local = "127.0.0.1:%PORT%";
    const QByteArray bearer = "Authorization: Bearer " + Token.toUtf8() + "\r\n";
    const QString originRefused = "Origin not allowed";
    const QString hostRefused = "Host not allowed";
    const QString tokenRefused = "Access token missing or wrong";

    QTest::newRow("plain script") << false << "" << local << QByteArray() << QByteArray("/echo") << 200 << "";
    QTest::newRow("own origin") << false << "" << local << QByteArray("Origin: http://127.0.0.1:%PORT%\r\n")
                                << QByteArray("/echo") << 200 << "";
    QTest::newRow("localhost") << false << "" << QByteArray("localhost:%PORT%")
                               << QByteArray("Origin: http://localhost:%PORT%\r\n") << QByteArray("/echo") << 200
                               << "";
    QTest::newRow("ipv6 loopback name") << false << "" << QByteArray("[::1]:%PORT%")
                                        << QByteArray("Origin: http://[::1]:%PORT%\r\n") << QByteArray("/echo")
                                        << 200 << "";
    // The platform page may run what the page bridge lets it run (see platformPageRunsWhatTheBridgeAllows).
    QTest::newRow("platform page") << false << "" << local
                                   << QByteArray("Origin: https://cloud.kelvora.example\r\n") << QByteArray("/version")
                                   << 200 << "";
    QTest::newRow("foreign origin") << false << "" << local << QByteArray("Origin: http://evil.example\r\n")
                                    << QByteArray("/echo") << 403 << originRefused;
    QTest::newRow("null origin") << false << "" << local << QByteArray("Origin: null\r\n") << QByteArray("/echo")
                                 << 403 << originRefused;
    QTest::newRow("own host on another port") << false << "" << local
                                              << QByteArray("Origin: http://127.0.0.1:1\r\n") << QByteArray("/echo")
                                              << 403 << originRefused;
    QTest::newRow("https is another origin") << false << "" << local
                                             << QByteArray("Origin: https://127.0.0.1:%PORT%\r\n")
                                             << QByteArray("/echo") << 403 << originRefused;
    QTest::newRow("foreign origin on a static file") << false << "" << local
                                                     << QByteArray("Origin: http://evil.example\r\n")
                                                     << QByteArray("/index.html") << 403 << originRefused;
    QTest::newRow("wrong host") << false << "" << QByteArray("evil.example:%PORT%") << QByteArray()
                                << QByteArray("/echo") << 403 << hostRefused;
    QTest::newRow("dns rebinding") << false << "" << QByteArray("attacker.example:%PORT%")
                                   << QByteArray("Origin: http://attacker.example:%PORT%\r\n") << QByteArray("/echo")
                                   << 403 << hostRefused;
    QTest::newRow("host without port") << false << "" << QByteArray("127.0.0.1") << QByteArray()
                                       << QByteArray("/echo") << 403 << hostRefused;
    QTest::newRow("no host") << false << "" << QByteArray() << QByteArray() << QByteArray("/echo") << 403
                             << hostRefused;
    QTest::newRow("remote while remote access is off") << true << "" << local << bearer << QByteArray("/echo")
                                                       << 403 << "Remote access is not enabled";
    QTest::newRow("remote without token") << true << Token << local << QByteArray() << QByteArray("/echo") << 401
                                          << tokenRefused;
    QTest::newRow("remote wrong token") << true << Token << local << QByteArray("Authorization: Bearer nope\r\n")
                                        << QByteArray("/echo") << 401 << tokenRefused;
    QTest::newRow("remote prefix of the token") << true << Token << local
                                                << QByteArray("Authorization: Bearer s3cret\r\n")
                                                << QByteArray("/echo") << 401 << tokenRefused;
    QTest::newRow("remote bearer token") << true << Token << QByteArray("192.168.1.5:%PORT%") << bearer
                                         << QByteArray("/echo") << 200 << "";
    QTest::newRow("remote query token") << true << Token << local << QByteArray()
                                        << QByteArray("/echo?access_token=" + Token.toUtf8() + "&a=1") << 200 << "";
    QTest::newRow("remote front end under its name")
        << true << Token << QByteArray("192.168.1.5:%PORT%")
        << QByteArray("Origin: http://192.168.1.5:%PORT%\r\n" + bearer) << QByteArray("/echo") << 200 << "";
    QTest::newRow("remote token but foreign origin") << true << Token << local
                                                     << QByteArray("Origin: http://evil.example\r\n" + bearer)
                                                     << QByteArray("/echo") << 403 << originRefused;
}

void TestHostilePeers::httpAccess()
{
    QFETCH(bool, remote);
    QFETCH(QString, token);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QString, error);
    context->settings()->setRemoteAccessToken(token);

    const QByteArray port = QByteArray::number(httpPort());
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    if (!host.isEmpty())
        request += "Host: " + host + "\r\n";
    request += headers + "\r\n";
    request.replace("%PORT%", port);

    // A peer that may not connect at all is answered and closed at once.
    RawHttpConnection connection(httpPort(), remote ? StandInRemote : QHostAddress());
    connection.write(request);
    const RawReply reply = connection.readReply();
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    const QJsonObject object = json(reply.body);
    if (error.isEmpty()) {
        QCOMPARE(object.value("result"), QJsonValue(true));
        QVERIFY2(!object.value("args").toObject().contains("access_token"), reply.body.constData());
        if (headers.contains("Origin: "))
            QVERIFY(!reply.header("Access-Control-Allow-Origin").isEmpty());
    } else {
        QCOMPARE(object.value("error").toString(), error);
        QCOMPARE(object.value("result"), QJsonValue(false));
        QVERIFY(object.value("time").isString());
        QVERIFY(!reply.hasHeader("Access-Control-Allow-Origin"));
        QVERIFY(connection.waitClosed(5000));
    }
}

void TestHostilePeers::webSocketAccess_data()
{
    QTest::addColumn<bool>("allRemote");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<bool>("served");

    QTest::newRow("script without origin") << false << "" << "" << "" << QByteArray() << true;
    QTest::newRow("own front end") << false << "" << "http://127.0.0.1:%HTTP%" << "" << QByteArray() << true;
    QTest::newRow("platform page") << false << "" << "https://cloud.kelvora.example" << "" << QByteArray() << true;
    QTest::newRow("foreign origin") << false << "" << "http://evil.example" << "" << QByteArray() << false;
    QTest::newRow("origin of the websocket port") << false << "" << "http://127.0.0.1:%WS%" << "" << QByteArray()
                                                  << false;
    QTest::newRow("remote while remote access is off") << true << "" << "" << "?access_token=x" << QByteArray()
                                                       << false;
    QTest::newRow("remote token in the address") << true << Token << "" << "?access_token=" + Token << QByteArray()
                                                 << true;
    QTest::newRow("remote bearer token") << true << Token << "" << "" << QByteArray("Bearer " + Token.toUtf8())
                                         << true;
    QTest::newRow("remote wrong token") << true << Token << "" << "?access_token=wrong" << QByteArray() << false;
    QTest::newRow("remote token, foreign origin") << true << Token << "http://evil.example"
                                                  << "?access_token=" + Token << QByteArray() << false;
}

void TestHostilePeers::webSocketAccess()
{
    QFETCH(bool, allRemote);
    QFETCH(QString, token);
    QFETCH(QString, origin);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(bool, served);
    context->settings()->setRemoteAccessToken(token);
    if (allRemote)
        server->accessPolicy().setLocalPeerCheck([](const QHostAddress&) { return false; });
    origin.replace("%HTTP%", QString::number(httpPort())).replace("%WS%", QString::number(wsPort()));

    WsClient client(origin);
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    const bool open = client.open(wsPort(), path, headers);
    if (served) {
        QVERIFY(open);
        client.send("version");
        QVERIFY(client.waitForTexts(1));
        QCOMPARE(client.text(0).value("result"), QJsonValue(true));
    } else {
        QVERIFY(client.waitDisconnected());
        QVERIFY(client.texts.isEmpty());
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
}

void TestHostilePeers::webSocketWithWrongHostIsClosed()
{
    Wait::log.clear();
    RawHttpConnection connection(wsPort());
    connection.write(webSocketHandshake("evil.example:" + QByteArray::number(wsPort())));
    QVERIFY(connection.waitClosed(10000));

    // The same handshake naming this machine stays open.
    RawHttpConnection good(wsPort());
    good.write(webSocketHandshake("127.0.0.1:" + QByteArray::number(wsPort())));
    const RawReply reply = good.readReply(10000, true);
    QCOMPARE(reply.status, 101);
    QTest::qWait(200);
    QVERIFY(good.isConnected());
}

namespace {

const QByteArray PlatformOrigin = "Origin: https://cloud.kelvora.example\r\n";

struct RawAnswer
{
    int status = 0; // HTTP status, or 101 for the WebSocket handshake
    QByteArray allowOrigin;
    QJsonObject reply;
};

// One request on a fresh raw connection: HTTP, or a WebSocket handshake and
// one text message.
RawAnswer rawRequest(bool webSocket, quint16 port, const QByteArray& headers, const QByteArray& message)
{
    RawAnswer answer;
    RawHttpConnection connection(port);
    if (!webSocket) {
        connection.write(requestBytes("GET", "/" + message, port, headers));
        const RawReply reply = connection.readReply();
        answer.status = reply.status;
        answer.allowOrigin = reply.header("Access-Control-Allow-Origin");
        answer.reply = json(reply.body);
        return answer;
    }
    connection.write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(port), headers));
    answer.status = connection.readReply(10000, true).status;
    if (answer.status == 101) {
        connection.write(RawWebSocket::frame(RawWebSocket::Text, message));
        answer.reply = json(connection.readFrame());
    }
    return answer;
}

} // namespace

void TestHostilePeers::platformPageRunsWhatTheBridgeAllows_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("runs");

    const QByteArray own = "Origin: http://127.0.0.1:%HTTP%\r\n";
    const QByteArray platformReferer = "Referer: https://cloud.kelvora.example/app/session\r\n";
    const QByteArray remove = "records?action=delete&path=victim";
    const QByteArray labels = "setsettings?key=RecordLabels&value=changed";
    for (const bool webSocket : {false, true}) {
        const char* transport = webSocket ? "websocket" : "http";
        const auto row = [transport](const char* name) -> QTestData& {
            return QTest::addRow("%s, %s", transport, name);
        };
        row("platform, version") << webSocket << PlatformOrigin << QByteArray("version") << true;
        row("platform, records listing") << webSocket << PlatformOrigin << QByteArray("records?action=files")
                                         << true;
        row("platform, records delete") << webSocket << PlatformOrigin << remove << false;
        row("platform, records set") << webSocket << PlatformOrigin
                                     << QByteArray("records?action=set&path=victim&extension=kvx&data=eA%3D%3D")
                                     << false;
        row("platform, setsettings") << webSocket << PlatformOrigin << labels << false;
        row("platform, close") << webSocket << PlatformOrigin << QByteArray("close") << false;
        row("platform, a test command") << webSocket << PlatformOrigin << QByteArray("echo?x=1") << false;
        row("own front end, records delete") << webSocket << own << remove << true;
        row("own front end, setsettings") << webSocket << own << labels << true;
        row("script, setsettings") << webSocket << QByteArray() << labels << true;
    }
    QTest::newRow("websocket, platform, records delete as json")
        << true << PlatformOrigin << QByteArray(R"({"command":"Records","ACTION":"Delete","path":"victim"})")
        << false;
    // A browser that sends no Origin still names the page it came from.
    QTest::newRow("http, platform referer, setsettings") << false << platformReferer << labels << false;
    QTest::newRow("http, platform referer, version") << false << platformReferer << QByteArray("version") << true;
}

void TestHostilePeers::platformPageRunsWhatTheBridgeAllows()
{
    QFETCH(bool, webSocket);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, message);
    QFETCH(bool, runs);
    headers.replace("%HTTP%", QByteArray::number(httpPort()));
    const QString victim = context->dataFolder() + QStringLiteral("victim.kvx");
    QVERIFY(QDir().mkpath(context->dataFolder()));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    context->settings()->setRecordLabels(QStringLiteral("kept"));

    const RawAnswer answer = rawRequest(webSocket, webSocket ? wsPort() : httpPort(), headers, message);
    QCOMPARE(answer.status, webSocket ? 101 : runs ? 200 : 403);
    const QJsonObject& reply = answer.reply;
    QVERIFY2(!reply.isEmpty(), "no reply");
    // The page may read its refusal.
    if (!webSocket && headers.startsWith("Origin"))
        QVERIFY(!answer.allowOrigin.isEmpty());
    const QString command = reply.value("command").toString();
    if (runs) {
        const QString error = reply.value("error").toString();
        QVERIFY2(!error.contains("platform page"), qPrintable(error));
    } else {
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QCOMPARE(reply.value("error").toString(),
                 QStringLiteral("Command '%1' is not available to the platform page").arg(command));
    }
    // What ran shows in the data folder, the settings and the program's life.
    const bool removes = message.contains("elete");
    const bool writes = message.contains("action=set");
    QCOMPARE(QFile::exists(victim), !(runs && removes));
    if (!(runs && removes)) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(runs && writes ? "x" : "kept"));
    }
    QCOMPARE(context->settings()->getRecordLabels(),
             QString(runs && message.contains("RecordLabels") ? "changed" : "kept"));
    QVERIFY(context->quitCodes.isEmpty());
}

void TestHostilePeers::platformPageMessagesInOneWriteKeepTheirOrder()
{
    RawHttpConnection connection(wsPort());
    connection.write(RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(wsPort()), PlatformOrigin));
    QCOMPARE(connection.readReply(10000, true).status, 101);
    // A refused message between two that run, in one write: three replies in order.
    connection.write(RawWebSocket::frame(RawWebSocket::Text, "version") +
                     RawWebSocket::frame(RawWebSocket::Text, "close") +
                     RawWebSocket::frame(RawWebSocket::Text, "records?action=files"));
    QStringList commands;
    for (int i = 0; i < 3; ++i)
        commands << json(connection.readFrame()).value("command").toString();
    QCOMPARE(commands, QStringList({"version", "close", "records"}));
    QVERIFY(context->quitCodes.isEmpty());
}

void TestHostilePeers::tokenAsFirstWebSocketMessage_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right token") << QString(R"({"access_token":"%1"})").arg(Token) << true;
    QTest::newRow("wrong token") << QString(R"({"access_token":"nope"})") << false;
    QTest::newRow("token as a number") << QString(R"({"access_token":5})") << false;
    QTest::newRow("a command before the token") << QString("wait?ms=0&seq=early") << false;
}

void TestHostilePeers::tokenAsFirstWebSocketMessage()
{
    QFETCH(QString, first);
    QFETCH(bool, accepted);
    Wait::log.clear();
    context->settings()->setRemoteAccessToken(Token);
    server->accessPolicy().setLocalPeerCheck([](const QHostAddress&) { return false; });
    WsClient client;
    QVERIFY(client.open(wsPort()));
    client.send(first);
    client.send("wait?ms=0&seq=after");
    if (accepted) {
        QVERIFY(client.waitForTexts(2));
        QCOMPARE(client.text(0).value("result"), QJsonValue(true));
        QCOMPARE(client.text(1).value("seq").toString(), QStringLiteral("after"));
    } else {
        QVERIFY(client.waitDisconnected());
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QVERIFY(Wait::log.isEmpty()); // nothing ran
    }
}

void TestHostilePeers::oversizeBodyIsRefusedBeforeItArrives()
{
    ServerLimits limits;
    limits.maxHttpBodyBytes = 1024 * 1024;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    connection.write("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(httpPort()) +
                     "\r\nContent-Length: 2097152\r\n\r\n");
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 413);
    QCOMPARE(json(reply.body).value("error").toString(), QStringLiteral("Request body too large"));
    QVERIFY(connection.waitClosed());
}

void TestHostilePeers::oversizeChunkedBodyIsRefused()
{
    ServerLimits limits;
    limits.maxHttpBodyBytes = 256 * 1024;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    connection.write("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(httpPort()) +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
    for (int i = 0; i < 8 && connection.isConnected(); ++i) {
        connection.write(chunk);
        QTest::qWait(20);
    }
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 413);
    QVERIFY(connection.waitClosed());
}

void TestHostilePeers::bodyAtTheLimitIsServed()
{
    ServerLimits limits;
    limits.maxHttpBodyBytes = 256 * 1024;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    const QByteArray body(256 * 1024, 'b');
    connection.write(requestBytes("POST", "/echo", httpPort(), QByteArray(), body));
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 200);
    QCOMPARE(json(reply.body).value("body").toString().size(), body.size());
}

void TestHostilePeers::oversizeHeaderIsRefused()
{
    ServerLimits limits;
    limits.maxHttpHeaderBytes = 16 * 1024;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    connection.write("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(httpPort()) + "\r\nX-Pad: " +
                     QByteArray(20 * 1024, 'p') + "\r\n\r\n");
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 431);
    QVERIFY(connection.waitClosed());
}

void TestHostilePeers::headerThatNeverEndsTimesOut()
{
    ServerLimits limits;
    limits.httpHeaderTimeoutMs = 300;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    connection.write("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(httpPort()) + "\r\n");
    // Trickles a byte now and then, as a slow attacker would.
    for (int i = 0; i < 10 && connection.isConnected(); ++i) {
        QTest::qWait(100);
        connection.write("X");
    }
    const RawReply reply = connection.readReply(10000);
    QCOMPARE(reply.status, 408);
    QVERIFY(connection.waitClosed());
}

void TestHostilePeers::idleConnectionIsClosed()
{
    ServerLimits limits;
    limits.httpIdleTimeoutMs = 300;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    connection.write(requestBytes("GET", "/version", httpPort()));
    QCOMPARE(connection.readReply().status, 200);
    QVERIFY(connection.waitClosed(10000));
}

void TestHostilePeers::webSocketUpgradeOnTheHttpPortIsClosed()
{
    RawHttpConnection connection(httpPort());
    connection.write(webSocketHandshake("127.0.0.1:" + QByteArray::number(httpPort())));
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 400);
    QCOMPARE(json(reply.body).value("error").toString(),
             QStringLiteral("WebSocket connections use the WebSocket port"));
    QVERIFY(connection.waitClosed());
    QCOMPARE(server->clientCount(), 0);
}

void TestHostilePeers::tooManyHttpConnections()
{
    // Connections whose commands are running keep their places: a newcomer
    // finds none and is refused.
    ServerLimits limits;
    limits.maxHttpConnections = 2;
    makeServer(limits);
    RawHttpConnection first(httpPort());
    RawHttpConnection second(httpPort());
    first.write(requestBytes("GET", "/wait?ms=1500&seq=first", httpPort()));
    second.write(requestBytes("GET", "/wait?ms=1500&seq=second", httpPort()));
    // Connects while both commands run (their waits spin the event loop).
    std::unique_ptr<RawHttpConnection> third;
    RawReply refused;
    QTimer::singleShot(500, [&] {
        third = std::make_unique<RawHttpConnection>(httpPort());
        refused = third->readReply();
    });
    QCOMPARE(first.readReply().status, 200);
    QCOMPARE(second.readReply().status, 200);
    QTRY_VERIFY(third);
    QCOMPARE(refused.status, 503);
    QCOMPARE(json(refused.body).value("error").toString(), QStringLiteral("Too many connections"));
}

void TestHostilePeers::leastProgressGivesWayAtTheCap_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the slow peer sent, %PORT% for the port
    QTest::addColumn<QByteArray>("rest"); // what completes its request afterwards
    QTest::addColumn<bool>("activeFirst"); // the other peer's request came before the slow one connected
    QTest::addColumn<bool>("realPace"); // a request arriving counts as coming at a real client's pace
    QTest::addColumn<bool>("slowGivesWay"); // else the other peer, now between requests, does

    const QByteArray get = "GET /version HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n";
    const QByteArray post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 100\r\n\r\n";
    QTest::newRow("nothing since it connected") << QByteArray() << QByteArray() << false << false << true;
    // Before a peer that has been between requests for longer.
    QTest::newRow("nothing since it connected, after the other's request")
        << QByteArray() << QByteArray() << true << false << true;
    QTest::newRow("between requests") << get << QByteArray() << false << false << true;
    QTest::newRow("between requests, since after the other's request")
        << get << QByteArray() << true << false << false;
    // A request arriving at a real client's pace keeps its place; one that
    // comes slower gives it, before a client between requests does.
    const struct
    {
        const char* name;
        QByteArray sent;
        QByteArray rest;
    } arriving[] = {
        {"a body trickling in", post + "x", QByteArray(99, 'x')},
        {"header complete, body to come", post, QByteArray(100, 'x')},
        {"half a header", get.left(get.size() - 4), QByteArray("\r\n\r\n")},
        {"one byte of a request", get.left(1), get.mid(1)},
    };
    for (const auto& row : arriving) {
        QTest::addRow("%s, at a real client's pace", row.name) << row.sent << row.rest << false << true << false;
        QTest::addRow("%s, below the minimum rate", row.name) << row.sent << row.rest << false << false << true;
    }
}

void TestHostilePeers::leastProgressGivesWayAtTheCap()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, rest);
    QFETCH(bool, activeFirst);
    QFETCH(bool, realPace);
    QFETCH(bool, slowGivesWay);
    ServerLimits limits;
    limits.maxHttpConnections = 2;
    // Without a minimum rate every request arriving comes at a real client's pace.
    if (realPace)
        limits.minSendBytesPerSecond = 0;
    makeServer(limits);
    const QByteArray port = QByteArray::number(httpPort());
    sent.replace("%PORT%", port);
    rest.replace("%PORT%", port);

    std::unique_ptr<RawHttpConnection> active;
    std::unique_ptr<RawHttpConnection> slow;
    const auto activeAsks = [&] {
        active = std::make_unique<RawHttpConnection>(httpPort());
        active->write(requestBytes("GET", "/version", httpPort()));
        return active->readReply().status;
    };
    if (activeFirst)
        QCOMPARE(activeAsks(), 200);
    slow = std::make_unique<RawHttpConnection>(httpPort());
    if (!sent.isEmpty())
        slow->write(sent);
    if (!rest.isEmpty())
        QTRY_COMPARE(server->httpConnectionsAtWork(), 1); // its bytes have come
    else if (!sent.isEmpty())
        QCOMPARE(slow->readReply().status, 200);
    if (!activeFirst)
        QCOMPARE(activeAsks(), 200);
    QTRY_COMPARE(server->httpConnectionCount(), 2);
    QCOMPARE(server->httpConnectionsAtWork(), rest.isEmpty() ? 0 : 1);

    // The cap is reached; the newcomer is served in the place of the peer
    // that made the least progress.
    RawHttpConnection newcomer(httpPort());
    newcomer.write(requestBytes("GET", "/version", httpPort()));
    QCOMPARE(newcomer.readReply().status, 200);
    RawHttpConnection& gone = slowGivesWay ? *slow : *active;
    RawHttpConnection& kept = slowGivesWay ? *active : *slow;
    // Closed without a reply: it owed none.
    QVERIFY(!gone.readReply().complete);
    QVERIFY(gone.waitClosed());
    QVERIFY(kept.isConnected());
    if (!slowGivesWay && !rest.isEmpty()) {
        // The slow peer finishes its request.
        slow->write(rest);
        const RawReply reply = slow->readReply();
        QCOMPARE(reply.status, 200);
        if (sent.startsWith("POST"))
            QCOMPARE(json(reply.body).value("body").toString(), QString(100, 'x'));
    } else {
        kept.write(requestBytes("GET", "/version", httpPort()));
        QCOMPARE(kept.readReply().status, 200);
    }
    QCOMPARE(server->httpConnectionCount(), 2);
}

// Every connection has a request arriving at a real client's pace: none
// gives way, and the newcomer is refused.
void TestHostilePeers::newcomerIsRefusedWhileEveryRequestIsArriving()
{
    ServerLimits limits;
    limits.maxHttpConnections = 2;
    limits.minSendBytesPerSecond = 0; // every request arriving counts as at a real pace
    makeServer(limits);
    const QByteArray port = QByteArray::number(httpPort());
    RawHttpConnection uploading(httpPort());
    uploading.write("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 10\r\n\r\n12345");
    RawHttpConnection typing(httpPort());
    typing.write("GET /version HTTP/1.1\r\nHost: 127.0");
    QTRY_COMPARE(server->httpConnectionsAtWork(), 2);

    RawHttpConnection newcomer(httpPort());
    const RawReply refused = newcomer.readReply();
    QCOMPARE(refused.status, 503);
    QCOMPARE(json(refused.body).value("error").toString(), QStringLiteral("Too many connections"));
    QVERIFY(newcomer.waitClosed());

    uploading.write("67890");
    const RawReply uploaded = uploading.readReply();
    QCOMPARE(uploaded.status, 200);
    QCOMPARE(json(uploaded.body).value("body").toString(), QStringLiteral("1234567890"));
    typing.write(".0.1:" + port + "\r\n\r\n");
    QCOMPARE(typing.readReply().status, 200);
}

// A page elsewhere that preconnects to every 127/8 address, or a local
// process that opens connections and says nothing, fills the cap with
// connections that never send a byte. Those give way to each other; the
// user's own clients keep their places: an upload whose body comes in slices,
// a keep-alive client polling between the newcomers.
void TestHostilePeers::unusedConnectionsNeverDisplaceClientsAtWork()
{
    ServerLimits limits;
    limits.maxHttpConnections = 6;
    makeServer(limits);
    // Every 127/8 address reaches the server and is this machine.
    server->accessPolicy().setLocalPeerCheck({});
    const quint16 port = httpPort();

    RawHttpConnection poller(port);
    int asked = 0;
    int answered = 0;
    const auto poll = [&] {
        ++asked;
        poller.write(requestBytes("GET", "/version", port));
        const RawReply reply = poller.readReply();
        answered += reply.status == 200 ? 1 : 0;
        return reply.status == 200 && poller.isConnected();
    };
    QVERIFY(poll());

    constexpr int Slices = 8;
    QByteArray body;
    for (int i = 0; i < Slices; ++i)
        body += QByteArray(64 * 1024, char('a' + i));
    const qsizetype slice = body.size() / Slices;
    RawHttpConnection upload(port);
    upload.write("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    int sentSlices = 0;
    upload.write(body.mid(slice * sentSlices++, slice));
    QTRY_COMPARE(server->httpConnectionsAtWork(), 1);
    QCOMPARE(server->httpConnectionCount(), 2);

    std::vector<std::unique_ptr<RawHttpConnection>> flood;
    const auto closed = [&] {
        int count = 0;
        for (const auto& connection : flood)
            count += connection->socket().state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        for (RawHttpConnection* user : {&poller, &upload})
            count += user->socket().state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        return count;
    };
    int givenWay = 0;
    // Between two polls more newcomers than the cap holds, as a page that
    // preconnects again every few seconds sends them.
    const int perRound = limits.maxHttpConnections + 2;
    for (int i = 0; i < 4 * perRound; ++i) {
        const int before = server->httpConnectionCount();
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(2 + i % 4));
        flood.push_back(std::make_unique<RawHttpConnection>(port, from));
        QVERIFY(flood.back()->isConnected());
        if (before < limits.maxHttpConnections) {
            QTRY_COMPARE(server->httpConnectionCount(), before + 1);
        } else {
            // At the cap each newcomer costs one connection its place: the
            // oldest that never sent anything, never a client at work.
            ++givenWay;
            QTRY_COMPARE(closed(), givenWay);
            QVERIFY2(upload.isConnected(), "the upload gave way");
            QVERIFY2(poller.isConnected(), "the polling client gave way");
            QCOMPARE(flood.at(givenWay - 1)->socket().state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(server->httpConnectionCount(), limits.maxHttpConnections);
        }
        if (i % perRound == perRound - 1) {
            QVERIFY2(poll(), qPrintable(QStringLiteral("poll %1 lost").arg(asked)));
            upload.write(body.mid(slice * sentSlices++, slice));
        }
    }
    QVERIFY(givenWay > 0);

    while (sentSlices < Slices)
        upload.write(body.mid(slice * sentSlices++, slice));
    const RawReply reply = upload.readReply();
    QCOMPARE(reply.status, 200);
    const QString echoed = json(reply.body).value("body").toString();
    QCOMPARE(echoed.size(), body.size());
    QVERIFY(echoed == QString::fromLatin1(body));
    QVERIFY(poll());
    QCOMPARE(answered, asked);
}

void TestHostilePeers::slowSendersGiveWayToTheUsersClients_data()
{
    QTest::addColumn<bool>("remote"); // from a peer on the network without the token
    QTest::addColumn<QByteArray>("opening");
    const QByteArray header = "GET /version HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nX-Slow: ";
    const QByteArray body = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 100000\r\n\r\n";
    QTest::newRow("header trickle, this machine") << false << header;
    QTest::newRow("body trickle, this machine") << false << body;
    QTest::newRow("header trickle, a peer without the token") << true << header;
}

// More slow senders than there are places, each sending a byte now and then
// and connecting again the moment it is closed, beside a page's flood of
// connections that never send a byte: the user's clients lose no call. The
// keep-alive poller keeps its connection between requests, the client that
// connects for each call and the uploads find a place, the WebSocket reader
// is answered.
void TestHostilePeers::slowSendersGiveWayToTheUsersClients()
{
    QFETCH(bool, remote);
    QFETCH(QByteArray, opening);
    ServerLimits limits;
    limits.maxHttpConnections = 8;
    limits.maxHttpConnectionsWithoutToken = 2;
    limits.slowSenderGraceMs = 300;
    makeServer(limits);
    if (remote)
        context->settings()->setRemoteAccessToken(Token);
    server->accessPolicy().setLocalPeerCheck(onlyStandInIsRemote);
    const quint16 port = httpPort();
    opening.replace("%PORT%", QByteArray::number(port));

    Tricklers tricklers(12, port, remote ? StandInRemote : QHostAddress(QHostAddress::LocalHost), opening, false, {},
                        "b");
    // They take every place they can and fall below the rate.
    QTest::qWait(1000);

    QStringList lost;
    // The clients send the moment they are connected, as clients in other
    // processes do.
    RawHttpConnection poller(port, requestBytes("GET", "/version", port));
    if (poller.readReply().status != 200)
        lost << QStringLiteral("first poll");
    WsClient reader;
    QVERIFY(reader.open(wsPort()));
    const QByteArray upload(256 * 1024, 'u');
    std::vector<std::unique_ptr<RawHttpConnection>> flood;
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    for (; clock.elapsed() < 3000 || rounds < 5; ++rounds) {
        poller.write(requestBytes("GET", "/version", port));
        const RawReply polled = poller.readReply();
        if (polled.status != 200 || !poller.isConnected())
            lost << QStringLiteral("poll %1: %2").arg(rounds).arg(polled.status);

        RawHttpConnection fresh(port, requestBytes("GET", "/version", port));
        const int freshStatus = fresh.readReply().status;
        if (freshStatus != 200)
            lost << QStringLiteral("fresh connection %1: %2").arg(rounds).arg(freshStatus);

        RawHttpConnection uploading(port, requestBytes("POST", "/echo", port, {}, upload));
        const RawReply uploaded = uploading.readReply();
        if (uploaded.status != 200 || json(uploaded.body).value("body").toString().size() != upload.size())
            lost << QStringLiteral("upload %1: %2").arg(rounds).arg(uploaded.status);

        reader.send("version");
        if (!reader.waitForTexts(rounds + 1))
            lost << QStringLiteral("WebSocket reader %1").arg(rounds);

        for (int i = 0; i < 2; ++i)
            flood.push_back(std::make_unique<RawHttpConnection>(
                port, QHostAddress(QStringLiteral("127.0.0.%1").arg(3 + (rounds * 2 + i) % 200))));
        QTest::qWait(50);
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
    QVERIFY(!reader.disconnected);
    // The slow senders were closed again and again, and came back each time.
    QVERIFY(tricklers.givenWay > 0);
    QVERIFY(server->httpConnectionCount() <= limits.maxHttpConnections);
}

void TestHostilePeers::slowWebSocketSendersGiveWay_data()
{
    QTest::addColumn<bool>("remote"); // from a peer on the network without the token
    QTest::addColumn<bool>("trickle"); // else it sends nothing after its handshake
    QTest::newRow("message trickle, this machine") << false << true;
    QTest::newRow("message trickle, a peer without the token") << true << true;
    QTest::newRow("peers that never send the token") << true << false;
}

// WebSocket clients whose message (a frame that announces 1 MiB) comes a
// byte at a time, or that never send the token, and connect again the moment
// they are closed: a long-lived reader and a reader that connects anew for
// each call are always served.
void TestHostilePeers::slowWebSocketSendersGiveWay()
{
    QFETCH(bool, remote);
    QFETCH(bool, trickle);
    ServerLimits limits;
    limits.maxWebSocketClients = 4;
    limits.maxWebSocketClientsWithoutToken = 1;
    limits.slowSenderGraceMs = 300;
    makeServer(limits);
    if (remote)
        context->settings()->setRemoteAccessToken(Token);
    server->accessPolicy().setLocalPeerCheck(onlyStandInIsRemote);

    // As many as there are places, and they come back at once.
    Tricklers tricklers(limits.maxWebSocketClients, wsPort(), remote ? StandInRemote : QHostAddress(QHostAddress::LocalHost),
                        RawWebSocket::handshake("127.0.0.1:" + QByteArray::number(wsPort())), true,
                        trickle ? announcedLargeFrame() : QByteArray(), trickle ? "a" : "");
    QTest::qWait(1000);

    QStringList lost;
    WsClient reader;
    QVERIFY(reader.open(wsPort()));
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    for (; clock.elapsed() < 3000 || rounds < 5; ++rounds) {
        reader.send("version");
        if (!reader.waitForTexts(rounds + 1))
            lost << QStringLiteral("reader %1").arg(rounds);
        // It asks the moment it is connected, as a page does.
        WsClient newcomer;
        connect(&newcomer.socket, &QWebSocket::connected, &newcomer, [&newcomer] { newcomer.send("version"); });
        newcomer.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(wsPort())));
        if (!newcomer.waitForTexts(1))
            lost << QStringLiteral("newcomer %1: %2").arg(rounds).arg(newcomer.socket.closeReason());
        QTest::qWait(50);
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
    QVERIFY(!reader.disconnected);
    QVERIFY(tricklers.givenWay > 0);
    QVERIFY(server->clientCount() <= limits.maxWebSocketClients);
}

namespace {

// Writes `bytes` at `bytesPerSecond`, a tenth of a second's worth at a time,
// the first at once; paced by the time since it began (a late tick sends
// what is due), while the connection stays up.
bool writeAtRate(RawHttpConnection& connection, const QByteArray& bytes, int bytesPerSecond)
{
    QElapsedTimer clock;
    clock.start();
    qsizetype sent = 0;
    while (sent < bytes.size() && connection.isConnected()) {
        const qsizetype due = qMin<qsizetype>(bytes.size(), (clock.elapsed() + 100) * bytesPerSecond / 1000);
        if (due > sent) {
            connection.write(bytes.mid(sent, due - sent));
            sent = due;
        }
        QTest::qWait(50);
    }
    return sent == bytes.size();
}

} // namespace

void TestHostilePeers::honestSendersKeepTheirPlaceInTheirFirstSeconds_data()
{
    QTest::addColumn<QByteArray>("opening"); // what each of the flood sends as it connects
    QTest::addColumn<QByteArray>("drip");    // then a byte of this per tick
    QTest::newRow("beside connections that send nothing") << QByteArray() << QByteArray();
    QTest::newRow("beside whole heads whose bodies trickle")
        << QByteArray("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 100000\r\n\r\n")
        << QByteArray("b");
}

// Twice as many connections as there are places, each connecting again the
// moment it is closed, that send nothing or a whole head and then a byte of
// its body now and then: the user's requests that need their first moments
// to show their pace, a GET whose head comes in two writes 100 ms apart and
// an upload at 4 KiB/s, are never the ones closed (with the limits' own
// grace time and minimum rate).
void TestHostilePeers::honestSendersKeepTheirPlaceInTheirFirstSeconds()
{
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, drip);
    ServerLimits limits;
    limits.maxHttpConnections = 8;
    makeServer(limits);
    const quint16 port = httpPort();
    opening.replace("%PORT%", QByteArray::number(port));
    Tricklers flood(2 * limits.maxHttpConnections, port, QHostAddress(QHostAddress::LocalHost), opening, false, {},
                    drip);
    QTRY_COMPARE(server->httpConnectionCount(), limits.maxHttpConnections);

    QStringList lost;
    const QByteArray get = requestBytes("GET", "/version", port);
    for (int round = 0; round < 2; ++round) {
        // Its first bytes are sent as it connects, the rest 100 ms later.
        RawHttpConnection twoWrites(port, get.left(20));
        QTest::qWait(100);
        twoWrites.write(get.mid(20));
        const RawReply reply = twoWrites.readReply();
        if (reply.status != 200)
            lost << QStringLiteral("GET in two writes %1: %2").arg(round).arg(reply.status);
    }
    const QByteArray body(6 * 1024, 'u');
    RawHttpConnection upload(port, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    const bool uploaded = writeAtRate(upload, body, 4 * 1024);
    const RawReply reply = upload.readReply();
    if (!uploaded || reply.status != 200 || json(reply.body).value("body").toString().size() != body.size())
        lost << QStringLiteral("upload at 4 KiB/s: %1").arg(reply.status);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
    // The flood gave way to them, again and again.
    QVERIFY(flood.givenWay > 0);
    QVERIFY(server->httpConnectionCount() <= limits.maxHttpConnections);
}

// More WebSocket clients than there are places, connecting again the moment
// they are closed, that trickle a frame from its head's first byte on: the
// user's upload at three times the minimum rate is never the one closed, and
// the user's new clients get places.
void TestHostilePeers::webSocketUploadKeepsItsPlaceBesideTricklingFrames()
{
    ServerLimits limits;
    limits.maxWebSocketClients = 8;
    makeServer(limits);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(wsPort());
    Tricklers flood(limits.maxWebSocketClients + 2, wsPort(), QHostAddress(QHostAddress::LocalHost),
                    RawWebSocket::handshake(host), true, announcedLargeFrame(), "a", true);
    QTRY_COMPARE(server->clientCount(), limits.maxWebSocketClients);
    // Each has begun its frame.
    QTest::qWait(300);

    QStringList lost;
    RawHttpConnection uploader(wsPort());
    uploader.write(RawWebSocket::handshake(host));
    QCOMPARE(uploader.readReply(10000, true).status, 101);
    const QByteArray text(6 * 1024, 'x');
    writeAtRate(uploader, clientTextFrame("echo?x=" + text), 3 * 1024);
    int opcode = 0;
    const QByteArray answer = uploader.readFrame(10000, &opcode);
    if (json(answer).value("args").toObject().value("x").toString().size() != text.size())
        lost << QStringLiteral("upload at 3 KiB/s: %1 %2").arg(opcode).arg(QString::fromUtf8(answer.left(80)));
    for (int round = 0; round < 3; ++round) {
        // It asks the moment it is connected, as a page does.
        WsClient newcomer;
        connect(&newcomer.socket, &QWebSocket::connected, &newcomer, [&newcomer] { newcomer.send("version"); });
        newcomer.socket.open(QUrl(QStringLiteral("ws://%1/").arg(QString::fromLatin1(host))));
        if (!newcomer.waitForTexts(1))
            lost << QStringLiteral("newcomer %1: %2").arg(round).arg(newcomer.socket.closeReason());
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
    QVERIFY(flood.givenWay > 0);
    QVERIFY(server->clientCount() <= limits.maxWebSocketClients);
}

// Every place held by clients that finished their handshake and have sent
// nothing since, past the time they are given to send: each new client of
// the user takes the place of the one silent longest, which is told why.
void TestHostilePeers::newcomerTakesThePlaceOfAWebSocketClientThatSentNothing()
{
    ServerLimits limits;
    limits.maxWebSocketClients = 4;
    limits.slowSenderGraceMs = 300;
    makeServer(limits);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(wsPort());
    std::vector<std::unique_ptr<RawHttpConnection>> silent;
    for (int i = 0; i < limits.maxWebSocketClients; ++i) {
        silent.push_back(std::make_unique<RawHttpConnection>(wsPort()));
        silent.back()->write(RawWebSocket::handshake(host));
        QCOMPARE(silent.back()->readReply(10000, true).status, 101);
    }
    QTRY_COMPARE(server->clientCount(), limits.maxWebSocketClients);
    // Within the time it is given to send, a client keeps its place.
    WsClient early;
    early.open(wsPort());
    QVERIFY(early.waitDisconnected());
    QCOMPARE(early.socket.closeReason(), QStringLiteral("Too many connections"));

    QTest::qWait(limits.slowSenderGraceMs + 100);
    std::vector<std::unique_ptr<WsClient>> newcomers;
    for (int round = 0; round < 3; ++round) {
        newcomers.push_back(std::make_unique<WsClient>());
        WsClient& newcomer = *newcomers.back();
        connect(&newcomer.socket, &QWebSocket::connected, &newcomer, [&newcomer] { newcomer.send("version"); });
        newcomer.socket.open(QUrl(QStringLiteral("ws://%1/").arg(QString::fromLatin1(host))));
        QVERIFY2(newcomer.waitForTexts(1), qPrintable(newcomer.socket.closeReason()));
        // The one silent longest gave its place, told why.
        RawHttpConnection& gone = *silent.at(round);
        int opcode = 0;
        const QByteArray close = gone.readFrame(10000, &opcode);
        QCOMPARE(opcode, int(RawWebSocket::Close));
        QCOMPARE(close.mid(2), QByteArray("Nothing received yet: place given to a new client"));
        QVERIFY(silent.at(round + 1)->isConnected());
    }
}

// A hundred WebSocket clients that finish their handshake, send nothing and
// connect again the moment they are closed, so that every place is always
// held by one that connected just now: a reader that stays and the user's
// clients that connect anew for each call, asking the moment they are
// connected, are never refused nor lost.
void TestHostilePeers::speakingNewcomersGetPlacesBesideSilentReconnectingClients()
{
    const ServerLimits limits;
    makeServer(limits);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(wsPort());
    Tricklers flood(100, wsPort(), QHostAddress(QHostAddress::LocalHost), RawWebSocket::handshake(host), true, {}, {});
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), limits.maxWebSocketClients, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(flood.givenWay > 0, 20000);

    QStringList lost;
    WsClient reader;
    const bool readerIn = reader.open(wsPort());
    if (!readerIn)
        lost << QStringLiteral("reader: %1").arg(reader.socket.closeReason());
    for (int round = 0; round < 6; ++round) {
        if (readerIn) {
            reader.send("version");
            if (!reader.waitForTexts(round + 1))
                lost << QStringLiteral("reader %1: %2").arg(round).arg(reader.socket.closeReason());
        }
        WsClient newcomer;
        connect(&newcomer.socket, &QWebSocket::connected, &newcomer, [&newcomer] { newcomer.send("version"); });
        newcomer.socket.open(QUrl(QStringLiteral("ws://%1/").arg(QString::fromLatin1(host))));
        if (!newcomer.waitForTexts(1))
            lost << QStringLiteral("newcomer %1: %2").arg(round).arg(newcomer.socket.closeReason());
        // Spread over the flood's cycle: its clients pass their grace time and come again.
        QTest::qWait(400);
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
    QVERIFY(!reader.disconnected);
    QVERIFY(flood.givenWay > limits.maxWebSocketClients);
    QVERIFY(server->clientCount() <= limits.maxWebSocketClients);
}

void TestHostilePeers::oversizeWebSocketMessageClosesTheClient()
{
    ServerLimits limits;
    limits.maxWebSocketMessageBytes = 64 * 1024;
    limits.maxWebSocketFrameBytes = 64 * 1024;
    makeServer(limits);
    WsClient big;
    WsClient other;
    QVERIFY(big.open(wsPort()));
    QVERIFY(other.open(wsPort()));
    big.send("echo?x=" + QString(100 * 1024, 'x'));
    QVERIFY(big.waitDisconnected());
    QCOMPARE(big.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QVERIFY(big.texts.isEmpty());
    other.send("version");
    QVERIFY(other.waitForTexts(1));
}

void TestHostilePeers::largeReplyReachesAReadingClient()
{
    ServerLimits limits;
    limits.maxUnsentBytesPerClient = 64 * 1024;
    makeServer(limits);
    WsClient client;
    QVERIFY(client.open(wsPort()));
    // Each reply alone is far above the cap; nothing waited before it.
    const QString big(1024 * 1024, 'x');
    client.send("echo?x=" + big);
    client.send("echo?x=" + big);
    QVERIFY(client.waitForTexts(2));
    QCOMPARE(client.text(1).value("args").toObject().value("x").toString(), big);
    QVERIFY(!client.disconnected);
    QCOMPARE(server->clientCount(), 1);
}

void TestHostilePeers::clientThatDoesNotReadIsClosed()
{
    ServerLimits limits;
    limits.maxUnsentBytesPerClient = 64 * 1024;
    // Only the unread replies may close this client.
    limits.maxQueuedBytesPerClient = 1ll << 40;
    makeServer(limits);
    RawHttpConnection peer(wsPort());
    peer.write(webSocketHandshake("127.0.0.1:" + QByteArray::number(wsPort())));
    QCOMPARE(peer.readReply(10000, true).status, 101);
    // From here on the peer takes nothing off the wire: the replies fill the
    // system's buffers and then wait in the server.
    peer.socket().setReadBufferSize(1);
    const QByteArray request = clientTextFrame("echo?x=" + QByteArray(1024 * 1024, 'x'));
    QCOMPARE(server->clientCount(), 1);
    // A bound for a broken server only: a few requests fill the buffers.
    for (int sent = 0; sent < 128 && server->clientCount() == 1; ++sent) {
        peer.socket().write(request);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCOMPARE(server->clientCount(), 0);
    // Reading again, the peer finds its connection closed behind the replies it got.
    peer.socket().setReadBufferSize(0);
    QVERIFY(peer.waitClosed(20000));
}

void TestHostilePeers::webSocketHandshakeThatNeverFinishes()
{
    ServerLimits limits;
    limits.webSocketHandshakeTimeoutMs = 300;
    makeServer(limits);
    RawHttpConnection connection(wsPort());
    connection.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(wsPort()) + "\r\nUpgrade: webs");
    QVERIFY(connection.waitClosed(10000));
}

void TestHostilePeers::tooManyWebSocketClients()
{
    ServerLimits limits;
    limits.maxWebSocketClients = 2;
    makeServer(limits);
    WsClient a;
    WsClient b;
    WsClient c;
    QVERIFY(a.open(wsPort()));
    QVERIFY(b.open(wsPort()));
    c.open(wsPort());
    QVERIFY(c.waitDisconnected());
    a.send("version");
    QVERIFY(a.waitForTexts(1));
}

void TestHostilePeers::peerThatReadsNothingIsClosedWhileItOwesReplies_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::newRow("http") << false;
    QTest::newRow("websocket") << true;
}

// A peer asks for two long replies and reads nothing: the first fills the
// wire, the second is owed. Neither keeps the connection past the time its
// replies have not moved (the idle sweep alone spares a connection that owes one).
void TestHostilePeers::peerThatReadsNothingIsClosedWhileItOwesReplies()
{
    QFETCH(bool, webSocket);
    ServerLimits limits;
    limits.unreadReplyTimeoutMs = 300;
    limits.httpIdleTimeoutMs = 600000;
    makeServer(limits);
    // More than the system's buffers take from a peer that does not read.
    QVERIFY(!writeRecordingFile(QStringLiteral("big"), 16 * 1024 * 1024).isEmpty());
    const QByteArray get = "records?action=get&path=big";

    RawHttpConnection peer(webSocket ? wsPort() : httpPort());
    QVERIFY(peer.isConnected());
    if (webSocket) {
        peer.write(webSocketHandshake("127.0.0.1:" + QByteArray::number(wsPort())));
        QCOMPARE(peer.readReply(10000, true).status, 101);
        QCOMPARE(server->clientCount(), 1);
    }
    // From here on the peer takes nothing off the wire.
    peer.socket().setReadBufferSize(1);
    if (webSocket)
        peer.write(clientTextFrame(get) + clientTextFrame(get));
    else
        peer.write(requestBytes("GET", "/" + get, httpPort()) + requestBytes("GET", "/" + get, httpPort()));
    if (webSocket)
        QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 30000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(server->httpConnectionCount(), 0, 30000);
    // A peer that reads is served as before.
    const RawReply reply = rawGet(httpPort(), "/version");
    QCOMPARE(reply.status, 200);
}

// Clients that go while their long replies are written or queued: the work
// stops, the files it opened close, and a new client is served.
void TestHostilePeers::departedClientsWorkIsDroppedAtOnce()
{
    const QByteArray data = writeRecordingFile(QStringLiteral("held"), 300 * 1024);
    QVERIFY(!data.isEmpty());
    const QString heldFile = context->dataFolder() + QStringLiteral("held.edf");

    // One HTTP client's writer holds a worker; its next reply (a file) waits behind it.
    auto* pipelining = new RawHttpConnection(httpPort());
    pipelining->write(requestBytes("GET", "/blockingtext?n=1", httpPort())
                      + requestBytes("GET", "/records?action=get&path=held", httpPort()));
    QTRY_COMPARE(BlockingText::running.load(), 1);
    QTRY_VERIFY(isOpenHere(heldFile));
    // A WebSocket client's writer holds the other worker.
    auto* webSocket = new WsClient;
    QVERIFY(webSocket->open(wsPort()));
    webSocket->send("blockingtext?n=2");
    QTRY_COMPARE(BlockingText::running.load(), ReplyQueue::WorkerThreads);

    // The HTTP client is gone for good (a reset): one that only closed its
    // sending side would still be answered.
    resetOnClose(pipelining->socket());
    delete pipelining;
    delete webSocket;
    QTRY_VERIFY(!isOpenHere(heldFile));
    QTRY_COMPARE(BlockingText::cancelled.load(), 2);
    QTRY_COMPARE(BlockingText::running.load(), 0);

    RawHttpConnection fresh(httpPort());
    fresh.write(requestBytes("GET", "/records?action=get&path=held", httpPort()));
    const RawReply reply = fresh.readReply();
    QCOMPARE(reply.status, 200);
    const QJsonObject files = json(reply.body).value("files").toObject();
    QCOMPARE(QByteArray::fromBase64(files.value("edf").toString().toLatin1()), data);
}

// A pipelining peer may have only so many replies being written or awaited:
// a request past that is refused without running, in its place among the
// replies, and the connection goes on.
void TestHostilePeers::workQueuedOnOneConnectionIsCapped()
{
    ServerLimits limits;
    limits.maxAwaitedRepliesPerHttpConnection = 2;
    makeServer(limits);
    RawHttpConnection connection(httpPort());
    connection.write(requestBytes("GET", "/blockingtext?n=1", httpPort())
                     + requestBytes("GET", "/blockingtext?n=2", httpPort())
                     + requestBytes("GET", "/echo?n=3", httpPort()));
    // The third request's answer is ready and waits behind the two owed ones.
    QTRY_VERIFY(server->httpUnsentBytes() > 0);
    BlockingText::released = true;
    for (const QString n : {QStringLiteral("1"), QStringLiteral("2")}) {
        const RawReply reply = connection.readReply();
        QCOMPARE(reply.status, 200);
        QCOMPARE(json(reply.body).value("n").toString(), n);
    }
    const RawReply refused = connection.readReply();
    QCOMPARE(refused.status, 429);
    QCOMPARE(json(refused.body).value("error").toString(), HTWSServer::tooManyAwaitedRepliesText());
    QCOMPARE(json(refused.body).value("result"), QJsonValue(false));
    QVERIFY(!refused.hasHeader("Connection"));
    connection.write(requestBytes("GET", "/echo?n=4", httpPort()));
    const RawReply after = connection.readReply();
    QCOMPARE(after.status, 200);
    QCOMPARE(json(after.body).value("args").toObject().value("n").toString(), QStringLiteral("4"));
}

void TestHostilePeers::portInUseIsReported()
{
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    const int taken = blocker.serverPort();
    KelvoraDataServer second(context, taken, 0, QString());
    QVERIFY(!second.start());
    QVERIFY2(second.errorString().contains(QString::number(taken)), qPrintable(second.errorString()));
    QVERIFY(second.errorString().contains("HTTP"));
    // Written nowhere by the server: its owner tells the user, once.
    QVERIFY(!GlobalConsole::currentText().contains(second.errorString()));
    // The side that did bind still serves.
    QVERIFY(second.portWebSocket() > 0);
    WsClient client;
    QVERIFY(client.open(quint16(second.portWebSocket())));
    client.send("version");
    QVERIFY(client.waitForTexts(1));
}

void TestHostilePeers::tokenNeverReachesTheLogNorTheSettingsList()
{
    KelvoraSettings* settings = context->settings();
    QVERIFY(settings->isSecret(QStringLiteral("RemoteAccessToken")));
    QVERIFY(settings->getRemoteAccessToken().isEmpty()); // remote access is off by default
    settings->setRemoteAccessToken(Token);
    QVERIFY(!QJsonDocument(settings->getAllCapabilitiesJson(true)).toJson().contains(Token.toUtf8()));
    QVERIFY(!QJsonDocument(settings->getAllCapabilitiesJson(false)).toJson().contains("RemoteAccessToken"));

    capturedLog.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("kelvora.api.requests.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    for (const QByteArray& extra : {QByteArray("Authorization: Bearer " + Token.toUtf8() + "\r\n"),
                                    QByteArray("Authorization: Bearer " + Token.toUtf8() + "x\r\n")}) {
        RawHttpConnection connection(httpPort(), StandInRemote);
        connection.write(requestBytes("GET", "/echo?a=1&access_token=" + Token.toUtf8() + "y", httpPort(), extra));
        QVERIFY(connection.readReply().complete);
    }
    RawHttpConnection query(httpPort(), StandInRemote);
    query.write(requestBytes("GET", "/echo?access_token=" + Token.toUtf8(), httpPort()));
    QCOMPARE(query.readReply().status, 200);
    server->accessPolicy().setLocalPeerCheck([](const QHostAddress&) { return false; });
    WsClient client;
    QVERIFY(client.open(wsPort()));
    client.send(QStringLiteral(R"({"access_token":"%1"})").arg(Token));
    client.send("echo?b=2");
    QVERIFY(client.waitForTexts(2));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const QString log = capturedLog.join('\n');
    QVERIFY2(log.contains("echo"), qPrintable(log)); // the request log was on
    QVERIFY2(!log.contains(Token), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestHostilePeers)
#include "tst_hostilepeers.moc"
