// One client never holds the others: replies written off the main thread and
// answers of a slow account service leave every other client answered
// meanwhile, each client's own replies keep their order, a large reply in
// flight does not count against the small ones queued behind it, and the
// idle sweep spares a connection whose reply is still owed.
#include "cloudaddress.h"
#include "fakeapplicationcontext.h"
#include "fakecloudservice.h"
#include "httphelper.h"
#include "kelvoradataserver.h"
#include "rawhttp.h"
#include "replydraft.h"
#include "testcommands.h"
#include "usermanager.h"
#include "wsclient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <utility>

namespace {

// "slowtext": a member whose text takes "ms" milliseconds to write (on a
// worker thread when the transport can wait); answers "n".
class SlowText : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    // Fills "n" at once and leaves "text" to a builder that runs later. Returning true lets the
    // reply go out once that builder has written its bytes, so "slowtext?ms=300&n=1" answers with
    // n "1" and text "written" after about 300 ms.
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override
    {
        // A missing or non-numeric "ms" reads as 0, so the builder does not sleep at all.
        const int ms = args.value(QStringLiteral("ms")).toInt();
        result.insert(QStringLiteral("n"), args.value(QStringLiteral("n")));
        insertBuiltLater(
            result, QStringLiteral("text"),
            [ms](QByteArray& out) {
                // A blocking sleep. With OffThreadBytes it stalls only the thread the builder runs
                // on, which the tests below rely on to show other clients answered meanwhile.
                QThread::msleep(ulong(ms));
                // Raw JSON text rather than a QString: the quotes are part of the bytes, so the
                // key parses as the string "written".
                out.append("\"written\"");
            },
            ReplyDraft::OffThreadBytes);
        return true;
    }
};

// "later": answers after "ms" milliseconds through a deferred answer, or
// with "held" when the test lets it go (letGo()); answers "n".
class Later : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override
    {
        // Takes over the reply of the command now being dispatched. An invalid answer means there
        // is none to defer, and the command fails instead.
        const DeferredAnswer answer = ReplyDraft::deferCurrent();
        if (!answer.isValid())
            return false;
        const QString n = args.value(QStringLiteral("n"));
        result.insert(QStringLiteral("n"), n);
        // The closure holds copies of the answer and of n, so it can run long after processCommand
        // has returned. Its "late" key joins the "n" written here at dispatch.
        const auto finish = [answer, n] { answer.finish(true, QJsonObject{{QStringLiteral("late"), n}}); };
        // "held" needs no value: its presence alone parks the closure until letGo(). Otherwise a
        // single-shot timer tied to this object finishes after "ms" milliseconds, and a missing ms
        // reads as 0.
        if (args.contains(QStringLiteral("held")))
            held.append(finish);
        else
            QTimer::singleShot(args.value(QStringLiteral("ms")).toInt(), this, finish);
        return true;
    }
    static void letGo()
    {
        // std::exchange empties held before any closure runs. The list then starts empty for the
        // next test, and a second call finds nothing to run.
        for (const std::function<void()>& finish : std::exchange(held, {}))
            finish();
    }

private:
    // Shared by every Later instance and kept across tests; only letGo() drains it.
    static inline QList<std::function<void()>> held;
};

// The account calls through a real UserManager and its service.
class CloudContext : public FakeApplicationContext
{
public:
    // The UserManager has no parent; as a member it is destroyed with the context.
    CloudContext() : users(nullptr) {}
    void pingAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done) override
    {
        // Forwards the account ping to the real UserManager, which reaches the fake service set in
        // initTestCase, and passes back only the JSON object of its reply document.
        users.pingAsync(fields, [done = std::move(done)](const QJsonDocument& reply) { done(reply.object()); });
    }
    UserManager users;
};

QByteArray randomBytes(qsizetype size)
{
    // Not zero-filled, because fillRange overwrites every word written below.
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed, so equal sizes give equal bytes on every call and every run.
    QRandomGenerator random(42);
    // Fills size / 4 32-bit words. Every size used here is a multiple of four, so no byte is left
    // unwritten.
    random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

} // namespace

class TestReplyOrder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void othersAreAnsweredWhileAReplyIsWritten_data();
    void othersAreAnsweredWhileAReplyIsWritten();
    void aClientsOwnOrderIsKept();
    void pipelinedHttpRepliesKeepTheirOrder();
    void refusalBehindAnOwedReplyIsNotReadAsItsAnswer();
    void httpAnswerReadsTheSameAtOnceAndBehindASlowerOne();
    void largeReplyInFlightDoesNotCountAgainstTheSmallOnes();
    void clientThatLeavesItsRepliesUnreadIsStillClosed();
    void longWebSocketReplyIsOneWellFormedTextFrame();
    void cloudThatNeverAnswersHoldsNoOtherClient();
    void idleSweepSparesARequestInProgress();
    void accountCallsAreRateLimited_data();
    void accountCallsAreRateLimited();

private:
    void startServer(FakeApplicationContext* context, const ServerLimits& limits = ServerLimits());
    // Lives for the whole run, parented to the test object; init() clears what it recorded.
    FakeCloudService* cloud = nullptr;
    // Set per test by startServer and deleted by cleanup, together with server.
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestReplyOrder::initTestCase()
{
    cloud = new FakeCloudService(this);
    QVERIFY(cloud->start());
    // Points account calls at the fake service for every test in this run.
    CloudAddress::setOverride(cloud->baseUrl());
}

void TestReplyOrder::init()
{
    cloud->clearReplies();
    cloud->clearRequests();
    // Puts back the default transfer time-out, which cloudThatNeverAnswersHoldsNoOtherClient
    // raises.
    HttpHelper::setTransferTimeout(HttpHelper::DefaultTransferTimeoutMs);
}

void TestReplyOrder::startServer(FakeApplicationContext* fake, const ServerLimits& limits)
{
    context = fake;
    QVERIFY(context->isValid());
    server = new KelvoraDataServer(context, 0, 0, QString(), nullptr, limits);
    addTestCommands(*server, context);
    // The two commands defined above join the shared test commands, parented to the server.
    server->commands << new SlowText(server) << new Later(server);
    // Runs after both additions so the reference includes them.
    server->updateCommandReference();
    QVERIFY(server->start());
}

void TestReplyOrder::cleanup()
{
    // The server goes before the context it was built with.
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
}

void TestReplyOrder::othersAreAnsweredWhileAReplyIsWritten_data()
{
    QTest::addColumn<QString>("slow");
    // Each is owed until the test lets it go.
    QTest::newRow("a reply written on a worker") << QStringLiteral("blockingtext?n=slow");
    QTest::newRow("an answer that comes later") << QStringLiteral("later?held&n=slow");
}

void TestReplyOrder::othersAreAnsweredWhileAReplyIsWritten()
{
    QFETCH(QString, slow);
    startServer(new FakeApplicationContext(1, false));
    WsClient waiting;
    WsClient polling;
    QVERIFY(waiting.open(quint16(server->portWebSocket())));
    QVERIFY(polling.open(quint16(server->portWebSocket())));

    BlockingText::released = false;
    // Releases both kinds of owed reply on every exit, a failed check included, so no builder
    // sleeps on and no answer stays parked into the next test.
    const auto letGo = qScopeGuard([] {
        BlockingText::released = true;
        Later::letGo();
    });
    waiting.send(slow);
    // Queued behind the slow request on the same client, so it must not be answered first.
    waiting.send(QStringLiteral("echo?n=after"));
    // An HTTP client in the meantime, too.
    RawReply http;
    QDeadlineTimer deadline(30000);
    int sent = 0;
    // Sends one echo every 40 ms until eight replies are back or 30 s pass. Each answer that comes
    // while the slow reply is owed shows the server still serves others.
    while (polling.texts.size() < 8 && !deadline.hasExpired()) {
        polling.send(QStringLiteral("echo?n=%1").arg(sent++));
        // On the third round one HTTP request goes to the other port, so plain HTTP is checked at
        // the same time.
        if (sent == 3)
            http = rawGet(quint16(server->portHTTP()), "/echo?n=http");
        QTest::qWait(40);
    }
    QVERIFY2(polling.texts.size() >= 8, qPrintable(QString::number(polling.texts.size())));
    QVERIFY(http.complete);
    QCOMPARE(http.status, 200);
    // Nothing has reached the waiting client yet, not even the echo it sent after the slow
    // request.
    QVERIFY(waiting.texts.isEmpty());
    // Released here by hand. The scope guard repeats this at exit, and letGo then finds an empty
    // list.
    BlockingText::released = true;
    Later::letGo();
    QVERIFY(waiting.waitForTexts(2));
    // The slow client's own next message came after its slow reply.
    QCOMPARE(waiting.text(0).value("n").toString(), QStringLiteral("slow"));
    QCOMPARE(waiting.text(0).value("result"), QJsonValue(true));
    QCOMPARE(waiting.text(1).value("args").toObject().value("n").toString(), QStringLiteral("after"));
    QVERIFY(!waiting.disconnected && !polling.disconnected);
}

void TestReplyOrder::aClientsOwnOrderIsKept()
{
    startServer(new FakeApplicationContext(1, false));
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    // Slow writes, deferred answers and instant echoes interleave, the slowest first. Any reply
    // that jumped its queue would break the order 1 to 7.
    const QStringList sequence{"slowtext?ms=300&n=1", "echo?n=2", "later?ms=200&n=3", "echo?n=4",
                               "slowtext?ms=0&n=5",   "later?ms=0&n=6", "echo?n=7"};
    for (const QString& message : sequence)
        client.send(message);
    QVERIFY(client.waitForTexts(int(sequence.size())));
    for (int i = 0; i < sequence.size(); ++i) {
        const QJsonObject reply = client.text(i);
        // slowtext and later put n at the top level, while echo replies carry it under args.
        const QString n = reply.contains("n") ? reply.value("n").toString()
                                              : reply.value("args").toObject().value("n").toString();
        QCOMPARE(n, QString::number(i + 1));
    }
    // A deferred answer's keys join those written at dispatch.
    QCOMPARE(client.text(2).value("late").toString(), QStringLiteral("3"));
    // The off-thread text is part of the first reply, not sent apart from it.
    QCOMPARE(client.text(0).value("text").toString(), QStringLiteral("written"));
}

void TestReplyOrder::pipelinedHttpRepliesKeepTheirOrder()
{
    startServer(new FakeApplicationContext(1, false));
    RawHttpConnection connection(quint16(server->portHTTP()));
    QVERIFY(connection.isConnected());
    const quint16 port = quint16(server->portHTTP());
    // All four requests go in one write, so the server sees them pipelined before any reply is
    // read.
    connection.write(requestBytes("GET", "/slowtext?ms=300&n=1", port) + requestBytes("GET", "/echo?n=2", port)
                     + requestBytes("GET", "/later?ms=100&n=3", port) + requestBytes("GET", "/echo?n=4", port));
    // Replies must come back in request order, 1 to 4, although requests 1 and 3 finish after 2
    // and 4.
    for (int i = 1; i <= 4; ++i) {
        const RawReply reply = connection.readReply();
        QVERIFY(reply.complete);
        const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
        const QString n = object.contains("n") ? object.value("n").toString()
                                               : object.value("args").toObject().value("n").toString();
        QCOMPARE(n, QString::number(i));
        // Each body matches its own Content-Length, so no reply's bytes spill into the next one.
        QCOMPARE(reply.header("content-length").toLongLong(), reply.body.size());
    }
}

// A refused request behind one whose reply is still being written: the
// refusal must not reach the peer first, where it would read as the answer to
// the earlier request. The connection ends instead.
void TestReplyOrder::refusalBehindAnOwedReplyIsNotReadAsItsAnswer()
{
    startServer(new FakeApplicationContext(1, false));
    RawHttpConnection connection(quint16(server->portHTTP()));
    QVERIFY(connection.isConnected());
    const quint16 port = quint16(server->portHTTP());
    connection.write(requestBytes("GET", "/slowtext?ms=300&n=1", port)
                     + requestBytes("GET", "/echo?n=2", port, "Origin: http://evil.example\r\n"));
    // Three seconds is ten times the 300 ms write. If a reply arrives, it must be the slow
    // request's own, with n "1".
    const RawReply first = connection.readReply(3000);
    if (first.complete)
        QCOMPARE(QJsonDocument::fromJson(first.body).object().value("n").toString(), QStringLiteral("1"));
    QVERIFY(connection.waitClosed());
}

void TestReplyOrder::httpAnswerReadsTheSameAtOnceAndBehindASlowerOne()
{
    startServer(new FakeApplicationContext(1, false));
    const quint16 port = quint16(server->portHTTP());
    context->setHttpPort(port);
    // An Origin on the server's own HTTP port, matching setHttpPort, which the reply's
    // Allow-Origin header echoes below.
    const QByteArray origin = "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray slow = requestBytes("GET", "/slowtext?ms=300&n=1", port, origin);
    const QByteArray version = requestBytes("GET", "/version", port, origin);
    // Blanks the value of "time", so bodies taken at different moments compare equal. It is static
    // so the pattern is compiled once.
    static const QRegularExpression time(QStringLiteral(R"("time":"[^"]*")"));
    const auto timeless = [](QByteArray body) {
        return QString::fromUtf8(body).replace(time, QStringLiteral("\"time\":\"\""));
    };
    RawHttpConnection connection(port);
    QVERIFY(connection.isConnected());
    // Twice alone (nothing waits ahead: written at once, the second from the kept text).
    connection.write(version);
    const RawReply alone = connection.readReply();
    connection.write(version);
    const RawReply again = connection.readReply();
    // Then behind a reply that is still being written: it waits for its turn.
    connection.write(slow + version);
    // The slow reply must be read first, and its text shows that it was fully written.
    QCOMPARE(QJsonDocument::fromJson(connection.readReply().body).object().value("text").toString(),
             QStringLiteral("written"));
    const RawReply behind = connection.readReply();
    // All three copies must match the first in status, in every header and in the body apart from
    // time.
    for (const RawReply* reply : {&alone, &again, &behind}) {
        QVERIFY(reply->complete);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->headers, alone.headers);
        QCOMPARE(timeless(reply->body), timeless(alone.body));
    }
    QCOMPARE(alone.header("Access-Control-Allow-Origin"), "http://127.0.0.1:" + QByteArray::number(port));
    QCOMPARE(QJsonDocument::fromJson(alone.body).object().value("port").toInt(), int(port));

    // A changed answer is never the kept one.
    context->setHttpPort(port + 1);
    connection.write(version);
    QCOMPARE(QJsonDocument::fromJson(connection.readReply().body).object().value("port").toInt(), int(port) + 1);
    // Restored so the HEAD request below compares against alone.
    context->setHttpPort(port);

    // HEAD that closes, behind the slow one: the same head, no body, then the end.
    connection.write(slow + requestBytes("HEAD", "/version", port, origin + "Connection: close\r\n") + version);
    QVERIFY(connection.readReply().complete);
    const RawReply head = connection.readReply(10000, true);
    QCOMPARE(head.status, 200);
    // Content-Length is that of the GET reply even though no body follows it.
    QCOMPARE(head.header("Content-Length"), alone.header("Content-Length"));
    QCOMPARE(head.header("Connection"), QByteArray("close"));
    QVERIFY(connection.waitClosed(5000));
}

void TestReplyOrder::largeReplyInFlightDoesNotCountAgainstTheSmallOnes()
{
    ServerLimits limits;
    // A limit of 256 KiB per client, far below the reply built below.
    limits.maxUnsentBytesPerClient = 256 * 1024;
    startServer(new FakeApplicationContext(1, false), limits);
    // 12 MiB of data is 16 MiB once in base64 in the reply, sixty-four times the limit. The reader
    // stays open only if the reply in flight is not counted against it.
    const QByteArray data = randomBytes(12 * 1024 * 1024);
    {
        // Written as big.edf in the data folder; the request names it as path=big.
        QFile file(context->dataFolder() + QStringLiteral("big.edf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    }
    WsClient reader;
    WsClient other;
    QVERIFY(reader.open(quint16(server->portWebSocket())));
    QVERIFY(other.open(quint16(server->portWebSocket())));
    // The reader keeps polling while the large reply is built and in flight.
    reader.send(QStringLiteral("records?action=get&path=big"));
    // Thirty echoes from each client, 15 ms apart, sent while the large reply is still being built
    // or sent.
    for (int i = 0; i < 30; ++i) {
        reader.send(QStringLiteral("echo?n=%1").arg(i));
        other.send(QStringLiteral("echo?n=%1").arg(i));
        QTest::qWait(15);
    }
    // The other client gets all 30 replies, held up by nothing the reader asked for.
    QVERIFY(other.waitForTexts(30));
    // The reader expects 31 replies, the records reply plus 30 echoes, within 30 s. The failure
    // message gives the count and the close state.
    QVERIFY2(reader.waitForTexts(31, 30000), qPrintable(QStringLiteral("%1 replies, closed %2").arg(reader.texts.size()).arg(reader.disconnected)));
    QVERIFY(!reader.disconnected);
    // The records reply comes first and carries the file byte for byte.
    const QJsonObject files = reader.text(0).value("files").toObject();
    QCOMPARE(QByteArray::fromBase64(files.value("edf").toString().toLatin1()), data);
    // The echoes follow in order, with reply i + 1 answering echo i.
    for (int i = 0; i < 30; ++i)
        QCOMPARE(reader.text(i + 1).value("args").toObject().value("n").toString(), QString::number(i));
}

void TestReplyOrder::clientThatLeavesItsRepliesUnreadIsStillClosed()
{
    ServerLimits limits;
    limits.maxUnsentBytesPerClient = 256 * 1024;
    // The long replies of a client that reads nothing are not written while
    // the one before is unread, so it is closed for replies that do not move.
    limits.unreadReplyTimeoutMs = 500;
    startServer(new FakeApplicationContext(1, false), limits);
    const QByteArray data = randomBytes(2 * 1024 * 1024);
    {
        QFile file(context->dataFolder() + QStringLiteral("mid.edf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    }
    // A raw socket that sends the handshake and requests, and never reads.
    QTcpSocket sink;
    sink.connectToHost(QHostAddress::LocalHost, quint16(server->portWebSocket()));
    QVERIFY(sink.waitForConnected(5000));
    // A one-byte read buffer and no reads make the server's bytes back up in the socket, so its
    // replies stop moving.
    sink.setReadBufferSize(1);
    sink.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server->portWebSocket())
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    // Waits until the server counts the handshake as a client before any frame is sent.
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);
    const auto frame = [](const QByteArray& text) {
        QByteArray f;
        // 0x81 is a final text frame and 0x80 sets the mask bit. The size fits the seven-bit
        // length only below 126 bytes, as the 27-byte request here does.
        f.append(char(0x81)).append(char(0x80 | text.size()));
        f.append(QByteArray(4, '\0')).append(text); // a zero mask leaves the text as it is
        return f;
    };
    // Forty requests for the 2 MiB file; each reply, at about 2.7 MiB in base64, is already past
    // the 256 KiB limit.
    for (int i = 0; i < 40; ++i)
        sink.write(frame("records?action=get&path=mid"));
    // The server must drop the client on its own within 30 s, since the sink never closes.
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 30000);
}

void TestReplyOrder::longWebSocketReplyIsOneWellFormedTextFrame()
{
    startServer(new FakeApplicationContext(1, false));
    const QByteArray data = randomBytes(3 * 1024 * 1024);
    {
        QFile file(context->dataFolder() + QStringLiteral("long.edf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    }
    // Read as bytes off the wire, not through a tolerant WebSocket client.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, quint16(server->portWebSocket()));
    QVERIFY(raw.waitForConnected(5000));
    raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server->portWebSocket())
              + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
    QByteArray wire;
    // Appends to wire until the predicate holds or 20 s pass. When nothing arrives within 100 ms
    // it runs pending events on this thread and tries again. It returns the predicate's last
    // value.
    const auto readUntil = [&](auto enough) {
        QElapsedTimer clock;
        clock.start();
        while (!enough() && clock.elapsed() < 20000) {
            if (!raw.waitForReadyRead(100))
                QCoreApplication::processEvents();
            wire += raw.readAll();
        }
        return enough();
    };
    QVERIFY(readUntil([&] { return wire.contains("\r\n\r\n"); }));
    // Switching Protocols. The handshake head is then cut off, so wire starts at the first frame.
    QVERIFY(wire.startsWith("HTTP/1.1 101"));
    wire.remove(0, wire.indexOf("\r\n\r\n") + 4);
    const QByteArray text = "records?action=get&path=long";
    QByteArray frame;
    // The same frame form as the sink's: a 28-byte text, final, masked with a zero key.
    frame.append(char(0x81)).append(char(0x80 | text.size())).append(QByteArray(4, '\0')).append(text);
    raw.write(frame);
    // Ten bytes are enough for the two header bytes plus an eight-byte length.
    QVERIFY(readUntil([&] { return wire.size() >= 10; }));
    // FIN and text; no mask; the 64-bit length form.
    QCOMPARE(quint8(wire.at(0)), quint8(0x81));
    // 127 with the mask bit clear means an eight-byte length follows, the form for payloads over
    // 65535 bytes. The reply of about 4 MiB, base64 of 3 MiB, needs it.
    QCOMPARE(quint8(wire.at(1)), quint8(127));
    quint64 length = 0;
    // Big-endian: bytes 2 to 9, the most significant first.
    for (int i = 2; i < 10; ++i)
        length = (length << 8) | quint8(wire.at(i));
    // The payload starts at offset 10, because a server frame carries no mask key.
    QVERIFY(readUntil([&] { return quint64(wire.size()) >= 10 + length; }));
    QCOMPARE(quint64(wire.size()), 10 + length); // nothing else came
    const QJsonObject reply = QJsonDocument::fromJson(wire.mid(10)).object();
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(QByteArray::fromBase64(reply.value("files").toObject().value("edf").toString().toLatin1()), data);
}

void TestReplyOrder::cloudThatNeverAnswersHoldsNoOtherClient()
{
    // The account path on the fake service is set to hang.
    cloud->setReply(QString::fromLatin1(FakeCloudService::AccountPath), FakeCloudService::Reply::neverEnds());
    // The hang lasts until the test ends it, not a time-out that a busy machine shortens.
    HttpHelper::setTransferTimeout(120000);
    // CloudContext routes the ping through a real UserManager to that service.
    startServer(new CloudContext);
    WsClient asking;
    WsClient polling;
    QVERIFY(asking.open(quint16(server->portWebSocket())));
    QVERIFY(polling.open(quint16(server->portWebSocket())));
    // The JSON form of the command, then a plain echo queued behind it on the same client.
    asking.send(QStringLiteral(R"({"command":"usermanage","action":"ping","a":"1"})"));
    asking.send(QStringLiteral("echo?n=after"));
    // Waits until the service has seen the single account request, so the hang is in place before
    // polling starts.
    QTRY_COMPARE_WITH_TIMEOUT(cloud->count(QString::fromLatin1(FakeCloudService::AccountPath)), 1, 5000);

    QDeadlineTimer deadline(60000);
    int sent = 0;
    // Fifteen echo replies, 50 ms apart, within 60 s. That deadline is half of the raised 120 s
    // transfer time-out, so the hang cannot end early by time-out.
    while (polling.texts.size() < 15 && !deadline.hasExpired()) {
        polling.send(QStringLiteral("echo?n=%1").arg(sent++));
        QTest::qWait(50);
    }
    // Answered while the service hangs.
    QVERIFY2(polling.texts.size() >= 15, qPrintable(QStringLiteral("%1 of %2").arg(polling.texts.size()).arg(sent)));
    QVERIFY(asking.texts.isEmpty());
    // Ends the hang, after which both owed replies arrive with the ping first.
    cloud->answerHanging();
    QVERIFY(asking.waitForTexts(2));
    const QJsonObject ping = asking.text(0);
    QCOMPARE(ping.value("action").toString(), QStringLiteral("ping"));
    QCOMPARE(ping.value("result"), QJsonValue(true));
    QCOMPARE(ping.value("response"), QJsonValue(QJsonObject()));
    QCOMPARE(asking.text(1).value("args").toObject().value("n").toString(), QStringLiteral("after"));
}

void TestReplyOrder::idleSweepSparesARequestInProgress()
{
    ServerLimits limits;
    // An idle time-out of 200 ms, against an answer that comes after 1200 ms, six times longer.
    limits.httpIdleTimeoutMs = 200;
    startServer(new FakeApplicationContext(1, false), limits);
    RawHttpConnection connection(quint16(server->portHTTP()));
    QVERIFY(connection.isConnected());
    connection.write(requestBytes("GET", "/later?ms=1200&n=1", quint16(server->portHTTP())));
    // Five seconds leaves room for the 1.2 s answer.
    const RawReply reply = connection.readReply(5000);
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, 200);
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("late").toString(), QStringLiteral("1"));
    // Once answered, the connection is idle like any other.
    QVERIFY(connection.waitClosed(5000));
}

void TestReplyOrder::accountCallsAreRateLimited_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // The same action twice is refused, while two different actions both pass.
    QTest::addColumn<bool>("secondPasses");
    QTest::newRow("ping twice") << "ping" << "ping" << false;
    QTest::newRow("pong twice") << "pong" << "pong" << false;
    QTest::newRow("ping, then pong") << "ping" << "pong" << true;
    QTest::newRow("pong, then ping") << "pong" << "ping" << true;
}

void TestReplyOrder::accountCallsAreRateLimited()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, secondPasses);
    startServer(new FakeApplicationContext(1, false));
    // Called directly, with no transport, so the answer is read at once.
    const QJsonObject a = server->processAnyMessage(QStringLiteral("usermanage?action=") + first, {});
    QCOMPARE(a.value("result"), QJsonValue(true));
    const QJsonObject b = server->processAnyMessage(QStringLiteral("usermanage?action=") + second, {});
    QCOMPARE(b.value("result"), QJsonValue(secondPasses));
    // A passing call has no "error" key, which toString reads as an empty string.
    QCOMPARE(b.value("error").toString(), secondPasses ? QString() : QStringLiteral("ERROR_TOO_FAST"));
    // A refused call never reaches the context, so one call is recorded instead of two.
    QCOMPARE(context->accountCalls.size(), secondPasses ? 2 : 1);
    // The same over WebSocket, where the answer comes later.
    QTest::qWait(2100);
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    client.send(QStringLiteral("usermanage?action=") + first);
    client.send(QStringLiteral("usermanage?action=") + second);
    QVERIFY(client.waitForTexts(2));
    QCOMPARE(client.text(1).value("result"), QJsonValue(secondPasses));
}

QTEST_GUILESS_MAIN(TestReplyOrder)
#include "tst_replyorder.moc"
