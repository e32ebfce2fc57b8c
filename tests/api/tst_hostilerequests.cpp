// HTTP requests as hostile pages and peers send them: commands from other
// sites, framings that hide a body's size, peers that send slowly, and peers
// that never read what they asked for.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "commands/records/getuserrecords.h"
#include "kelvorasettings.h"
#include "rawhttp.h"
#include "testcommands.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Runs a live server and talks to it over raw sockets, checking how it answers or refuses requests
// built to mislead it. Before each slot, init writes a one-file front end to a temporary folder,
// makes a fake application context and calls makeServer. Slots that need tighter ServerLimits call
// makeServer again, which replaces the running server and tells the context the new port. The
// helpers above the class build the Host line, parse reply bodies and feed body bytes only as fast
// as the socket drains. Tests read the server's own counters (connections, unsent bytes, child
// sockets) to show that a refused or stalled peer leaves nothing behind.
const QString Token = QStringLiteral("s3cret-token");
// Connections opened from this loopback address count as remote under onlyFirstLoopbackIsLocal, so
// the remote-peer rules can be tested on one machine.
const QHostAddress StandInRemote(QStringLiteral("127.0.0.2"));
// Compared character for character with the server's 403 body, so any change to the server's
// wording must be made here as well.
const QString CrossSiteError = QStringLiteral("Requests from other sites may not run commands");

bool onlyFirstLoopbackIsLocal(const QHostAddress& address)
{
    return address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::LocalHostIPv6);
}

// A body that is not a JSON object gives an empty object, so value() is undefined and contains()
// is false; the refusal checks that test for a missing key therefore also pass on bodies that are
// not JSON.
QJsonObject json(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray hostLine(quint16 port)
{
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

// Writes `bytes` in pieces while the server keeps the connection; how much went out.
qint64 writeWhileOpen(RawHttpConnection& connection, const QByteArray& piece, qint64 total)
{
    // With a 64 KiB piece, a new piece goes out only while less than 256 KiB waits in the client's
    // buffer. The loop ends once total is reached or the server has closed.
    qint64 written = 0;
    while (written < total && connection.isConnected()) {
        // Only as much as the system takes: what waits in the client's own
        // buffer never reached the server.
        if (connection.socket().bytesToWrite() < 4 * piece.size()) {
            connection.socket().write(piece);
            written += piece.size();
        }
        // Lets the socket flush its buffer and notice a close from the server; without it,
        // bytesToWrite would never fall and isConnected would never change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Subtracts what is still waiting locally. For example, ten 64 KiB pieces written with 128 KiB
    // unflushed return 512 KiB.
    return written - connection.socket().bytesToWrite();
}

} // namespace

// One slot per hostile pattern; the _data slots feed rows to the slot of the same name, and init
// and cleanup give every row a fresh server and context.
class TestHostileRequests : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void commandsFromOtherSites_data();
    void commandsFromOtherSites();
    void eachRequestIsCheckedOnItsOwnHead_data();
    void eachRequestIsCheckedOnItsOwnHead();
    void framingsThatHideTheSize_data();
    void framingsThatHideTheSize();
    void bodyBytesCountWhateverTheFraming_data();
    void bodyBytesCountWhateverTheFraming();
    void remotePeerWithoutTokenIsRefusedBeforeItsBody_data();
    void remotePeerWithoutTokenIsRefusedBeforeItsBody();
    void slowBodiesMeetTheRequestDeadline();
    void refusedPeersHoldNoPlace();
    void unreadPipelinedRepliesStayBounded();
    void connectionThatCatchesUpIsReadAgain();
    void droppedConnectionIsClosedForGood();
    void laterRequestRefusedAfterTheEarlierIsAnswered_data();
    void laterRequestRefusedAfterTheEarlierIsAnswered();
    void settingValuesAreBounded_data();
    void settingValuesAreBounded();
    void userRecordsReadOnlyTheHeadOfALog();

private:
    // Default limits unless a slot passes tighter ones; each call deletes the current server and
    // starts a new one.
    void makeServer(const ServerLimits& limits = ServerLimits());
    // Read from the server on every call, because makeServer may have replaced it with one on a
    // different port.
    quint16 httpPort() const { return quint16(server->portHTTP()); }
    // Web root for the server; each test gets a new one, and reset removes it.
    std::unique_ptr<QTemporaryDir> web;
    // Owned by the test: created in init and deleted in cleanup after the server that was built on
    // it.
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
};

void TestHostileRequests::init()
{
    // The temporary folder is the web root handed to the server; its index.html is what the "file
    // for another site" row fetches.
    web = std::make_unique<QTemporaryDir>();
    QFile index(web->filePath("index.html"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("<!doctype html><title>front end</title>\n");
    index.close();
    context = new FakeApplicationContext(1, false);
    QVERIFY(context->isValid());
    // Starts the default server; slots that need other limits replace it.
    makeServer();
}

void TestHostileRequests::makeServer(const ServerLimits& limits)
{
    // Deleting nullptr on the first call is a no-op; on later calls the old server goes before the
    // new one starts.
    delete server;
    server = new KelvoraDataServer(context, 0, 0, web->path(), nullptr, limits);
    // Registers the commands the tests call, such as /echo and /wait.
    addTestCommands(*server, context);
    // Set before start, so that every connection the new server accepts is judged by this check.
    server->accessPolicy().setLocalPeerCheck(onlyFirstLoopbackIsLocal);
    // A failed QVERIFY2 returns from makeServer only; the failure is recorded, but the calling
    // slot carries on.
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    // Keeps the context pointing at the current server's port after each restart.
    context->setHttpPort(server->portHTTP());
}

void TestHostileRequests::cleanup()
{
    // The server goes first because it was built on the context.
    delete server;
    server = nullptr;
    delete context;
    context = nullptr;
    web.reset();
}

void TestHostileRequests::commandsFromOtherSites_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("served");

    // Carries an argument so that a served reply can prove the command really ran with it.
    const QByteArray command = "/echo?a=1";
    // What Chromium sends for an <img> of a page on another local port.
    QTest::newRow("image from another local port")
        << command << QByteArray("Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"
                                 "Referer: http://127.0.0.1:1/\r\n")
        << false;
    QTest::newRow("script from another site") << command
                                              << QByteArray("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: script\r\n")
                                              << false;
    // The value's case must not matter: "Cross-Site" is refused just like "cross-site".
    QTest::newRow("upper-case fetch site") << command << QByteArray("Sec-Fetch-Site: Cross-Site\r\n") << false;
    // A foreign Referer is enough to refuse, even without any Sec-Fetch headers.
    QTest::newRow("foreign referer alone") << command << QByteArray("Referer: http://evil.example/page\r\n") << false;
    // The same host on another port is another site.
    QTest::newRow("referer of another local port")
        << command << QByteArray("Referer: http://127.0.0.1:1/attack.html\r\n") << false;
    // A Referer that is not an http address is refused rather than ignored.
    QTest::newRow("referer that is no address") << command << QByteArray("Referer: about:blank\r\n") << false;
    // (A command the page bridge lets that page run.)
    QTest::newRow("platform page with its origin")
        << QByteArray("/version")
        << QByteArray("Sec-Fetch-Site: cross-site\r\nOrigin: https://cloud.kelvora.example\r\n") << true;
    // %PORT% is replaced with the live port in the test slot, so this Referer names the server's
    // own origin.
    QTest::newRow("own page") << command
                              << QByteArray("Sec-Fetch-Site: same-origin\r\nReferer: http://127.0.0.1:%PORT%/\r\n")
                              << true;
    QTest::newRow("own page under localhost")
        << command << QByteArray("Referer: http://localhost:%PORT%/index.html\r\n") << true;
    // "none" is what a browser sends for a request the user started, such as a typed address.
    QTest::newRow("typed into the address bar") << command << QByteArray("Sec-Fetch-Site: none\r\n") << true;
    // No browser headers at all: clients that are not browsers may still run commands.
    QTest::newRow("script without browser headers") << command << QByteArray() << true;
    // Loading the front end's files runs nothing.
    QTest::newRow("file for another site") << QByteArray("/index.html")
                                           << QByteArray("Sec-Fetch-Site: cross-site\r\n") << true;
}

void TestHostileRequests::commandsFromOtherSites()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, headers);
    QFETCH(bool, served);
    // Filled in here because the port is only known once the server has started.
    headers.replace("%PORT%", QByteArray::number(httpPort()));

    const RawReply reply = rawGet(httpPort(), target, headers);
    QVERIFY(reply.complete);
    if (served) {
        QCOMPARE(reply.status, 200);
        // Only /echo returns its arguments; /version and /index.html need only the 200.
        if (target.startsWith("/echo"))
            QCOMPARE(json(reply.body).value("args").toObject().value("a").toString(), QStringLiteral("1"));
    } else {
        // The 403, the exact error text and the missing args together show that the command never
        // ran.
        QCOMPARE(reply.status, 403);
        QCOMPARE(json(reply.body).value("error").toString(), CrossSiteError);
        QVERIFY(!json(reply.body).contains("args"));
    }
}

void TestHostileRequests::eachRequestIsCheckedOnItsOwnHead_data()
{
    // The requests go out in one write; each reply's status and the origin
    // it allows (empty: none) are expected in order.
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QList<QByteArray>>("allowed");
    const QByteArray own = "http://127.0.0.1:%PORT%";
    // The request is refused even though its last Host is local, so the server must not settle
    // duplicates by taking the last one.
    QTest::newRow("Host twice, this machine last")
        << QByteArray("GET /echo?a=1 HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:%PORT%\r\n\r\n")
        << QList<int>{403} << QList<QByteArray>{""};
    // The same rule for Origin: refused, and no Access-Control-Allow-Origin header is sent.
    QTest::newRow("Origin twice, own last")
        << QByteArray("GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nOrigin: http://evil.example\r\n"
                      "Origin: " + own + "\r\n\r\n")
        << QList<int>{403} << QList<QByteArray>{""};
    // A plain request first must not carry over to the next one; the second is judged on its own
    // head.
    QTest::newRow("plain, then from another site")
        << QByteArray("GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n"
                      "GET /echo?a=2 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nSec-Fetch-Site: cross-site\r\n\r\n")
        << QList<int>{200, 403} << QList<QByteArray>{"", ""};
    // The allowed origin is echoed only on the reply whose request carried it; the next reply on
    // the same connection gets none.
    QTest::newRow("own origin, then none")
        << QByteArray("GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nOrigin: " + own + "\r\n\r\n"
                      "GET /echo?a=2 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n")
        << QList<int>{200, 200} << QList<QByteArray>{own, ""};
    QTest::newRow("none, then own origin")
        << QByteArray("GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n"
                      "GET /echo?a=2 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nOrigin: " + own + "\r\n\r\n")
        << QList<int>{200, 200} << QList<QByteArray>{"", own};
}

void TestHostileRequests::eachRequestIsCheckedOnItsOwnHead()
{
    QFETCH(QByteArray, requests);
    QFETCH(QList<int>, statuses);
    QFETCH(QList<QByteArray>, allowed);
    const QByteArray port = QByteArray::number(httpPort());
    RawHttpConnection connection(httpPort());
    QVERIFY(connection.isConnected());
    // A single write, so several requests can arrive in one read and must still be checked one by
    // one.
    connection.write(requests.replace("%PORT%", port));
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        const RawReply reply = connection.readReply();
        QVERIFY2(reply.complete, qPrintable(QStringLiteral("reply %1").arg(i + 1)));
        QCOMPARE(reply.status, statuses.at(i));
        // An absent header reads as empty, which the "" rows expect.
        QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray(allowed.at(i)).replace("%PORT%", port));
        // The echoed a equals the reply's position (1, then 2), which ties each reply to its
        // request in order.
        if (reply.status == 200)
            QCOMPARE(json(reply.body).value("args").toObject().value("a").toString(), QString::number(i + 1));
    }
}

void TestHostileRequests::framingsThatHideTheSize_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");

    // Any Transfer-Encoding other than exactly chunked (in any case) gets a 400, including lists,
    // parameters, repeats and identity.
    QTest::newRow("xchunked") << QByteArray("Transfer-Encoding: xchunked\r\n") << 400;
    QTest::newRow("gzip chunked") << QByteArray("Transfer-Encoding: gzip chunked\r\n") << 400;
    QTest::newRow("gzip, chunked") << QByteArray("Transfer-Encoding: gzip, chunked\r\n") << 400;
    QTest::newRow("chunked;x") << QByteArray("Transfer-Encoding: chunked;x\r\n") << 400;
    QTest::newRow("chunked twice") << QByteArray("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n")
                                   << 400;
    QTest::newRow("identity") << QByteArray("Transfer-Encoding: identity\r\n") << 400;
    // A continuation line that starts with a space must not be joined into the header to turn it
    // into chunked.
    QTest::newRow("folded transfer encoding") << QByteArray("Transfer-Encoding: gzip\r\n chunked\r\n") << 400;
    // A tab-folded line under another field is not read as a Transfer-Encoding field of its own
    // either.
    QTest::newRow("folded into another field") << QByteArray("X-Note: a\r\n\tTransfer-Encoding: chunked\r\n") << 400;
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << 200;
    QTest::newRow("Chunked, any case") << QByteArray("Transfer-Encoding: Chunked\r\n") << 200;
}

void TestHostileRequests::framingsThatHideTheSize()
{
    QFETCH(QByteArray, headers);
    QFETCH(int, status);
    RawHttpConnection connection(httpPort());
    // The body is always the chunked form of "hello": one chunk of size 5, then the zero chunk
    // that ends it.
    connection.write("POST /echo HTTP/1.1\r\n" + hostLine(httpPort()) + headers + "\r\n5\r\nhello\r\n0\r\n\r\n");
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, status);
    if (status == 200) {
        QCOMPARE(json(reply.body).value("body").toString(), QStringLiteral("hello"));
    } else {
        // On a refusal, no echo comes back and the connection is closed, because after a bad
        // framing the server cannot tell where the next request begins.
        QVERIFY(!json(reply.body).contains("body"));
        QVERIFY(connection.waitClosed());
    }
}

void TestHostileRequests::bodyBytesCountWhateverTheFraming_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("piece"); // repeated up to 200 MiB

    // 64 KiB per piece; in hex that size is 10000, which is what the chunk header carries.
    const QByteArray bytes(64 * 1024, 'x');
    const QByteArray chunk = QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    QTest::newRow("small chunks") << qint64(1024 * 1024) << QByteArray("Transfer-Encoding: chunked\r\n") << chunk;
    // c800000 in hex is 209715200, exactly 200 MiB, declared as one chunk that the x pieces then
    // follow.
    QTest::newRow("one chunk of 200 MiB") << qint64(1024 * 1024)
                                          << QByteArray("Transfer-Encoding: chunked\r\n\r\nc800000") << bytes;
    // Bytes past a declared end are the next request's, and count as such.
    QTest::newRow("past a declared length") << qint64(1024 * 1024) << QByteArray("Content-Length: 10\r\n") << bytes;
    // -1 keeps the server's default body cap. fffc0 in hex is 1048512, so each piece is one
    // complete chunk of 1 MiB less 64 bytes.
    QTest::newRow("200 MiB chunked at the default cap") << qint64(-1) << QByteArray("Transfer-Encoding: chunked\r\n")
                                                        << QByteArray(1024 * 1024 - 64, 'y').prepend("fffc0\r\n")
                                                               .append("\r\n");
}

void TestHostileRequests::bodyBytesCountWhateverTheFraming()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, piece);
    ServerLimits limits;
    // Only a positive limit overrides the default; the -1 row keeps it.
    if (limit > 0)
        limits.maxHttpBodyBytes = limit;
    makeServer(limits);

    RawHttpConnection connection(httpPort());
    connection.write("POST /echo HTTP/1.1\r\n" + hostLine(httpPort()) + headers + "\r\n");
    // Offers 200 MiB; sent counts only what left the client.
    const qint64 sent = writeWhileOpen(connection, piece, 200ll * 1024 * 1024);
    // A request that did end within the bytes (the one of ten bytes) may be answered first.
    RawReply last;
    // Reads replies until one is incomplete or a refusal arrives.
    for (RawReply reply = connection.readReply(); reply.complete; reply = connection.readReply()) {
        last = reply;
        // Only the Content-Length row can earn an echo, of its ten x bytes; no reply may hold more
        // of the body.
        QVERIFY(json(reply.body).value("body").toString().size() <= 10);
        if (reply.status >= 400)
            break;
    }
    // Whatever the system still held for the server when it closed, the
    // server read about the cap and no more.
    const qint64 cap = limits.maxHttpBodyBytes + limits.maxHttpHeaderBytes + limits.maxHttpBodyBytes / 64 + 4096;
    // The 32 MiB slack covers what the operating system buffers between the two ends.
    QVERIFY2(sent < cap + 32ll * 1024 * 1024, qPrintable(QString::number(sent)));
    // The server has closed the connection; the client's open connection cannot be what ended the
    // writing.
    QVERIFY(!connection.isConnected());
    // A peer that sends on after its refusal may get the connection reset
    // before it reads the answer (the system does so when unread bytes
    // remain; how soon depends on how busy the machine is): when it did
    // read one, it is the refusal.
    if (last.complete)
        QVERIFY2(last.status == 413 || last.status == 400 || last.status == 431, QByteArray::number(last.status));
}

void TestHostileRequests::remotePeerWithoutTokenIsRefusedBeforeItsBody_data()
{
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<int>("status"); // 0: the server waits for the body

    QTest::newRow("no token") << QByteArray() << 401;
    QTest::newRow("wrong token") << QByteArray("Authorization: Bearer nope\r\n") << 401;
    // Starts with '?', so the slot puts it in the request target instead of the headers.
    QTest::newRow("wrong token in the address") << QByteArray("?access_token=nope") << 401;
    QTest::newRow("bearer token") << QByteArray("Authorization: Bearer " + Token.toUtf8() + "\r\n") << 0;
    QTest::newRow("token in the address") << QByteArray("?access_token=" + Token.toUtf8()) << 0;
}

void TestHostileRequests::remotePeerWithoutTokenIsRefusedBeforeItsBody()
{
    QFETCH(QByteArray, credentials);
    QFETCH(int, status);
    // Setting a token turns on remote access, so the remote peer is judged by the token rather
    // than refused as it connects.
    context->settings()->setRemoteAccessToken(Token);
    const QByteArray query = credentials.startsWith('?') ? credentials : QByteArray();
    const QByteArray header = credentials.startsWith('?') ? QByteArray() : credentials;

    // Connects from the remote loopback address.
    RawHttpConnection connection(httpPort(), StandInRemote);
    // Declares 8 MiB of body but sends none yet.
    connection.write("POST /echo" + query + " HTTP/1.1\r\n" + hostLine(httpPort()) + header +
                     "Content-Length: 8388608\r\n\r\n");
    if (status != 0) {
        // Answered on the header alone: the 8 MiB never have to come.
        const RawReply reply = connection.readReply(5000);
        QCOMPARE(reply.status, status);
        QCOMPARE(json(reply.body).value("error").toString(), QStringLiteral("Access token missing or wrong"));
        QVERIFY(connection.waitClosed());
        return;
    }
    // No reply within 300 ms shows that the server accepted the head and is waiting for the body.
    const RawReply early = connection.readReply(300);
    QVERIFY(!early.complete);
    connection.write(QByteArray(8 * 1024 * 1024, 'b'));
    // 8 MiB in and echoed back out under the sanitizers take a loaded
    // machine tens of seconds; the wait ends as soon as the reply is whole.
    const RawReply reply = connection.readReply(180000);
    QCOMPARE(reply.status, 200);
    // The full 8 MiB comes back, so the token let the whole body through.
    QCOMPARE(json(reply.body).value("body").toString().size(), 8 * 1024 * 1024);
}

void TestHostileRequests::slowBodiesMeetTheRequestDeadline()
{
    ServerLimits limits;
    // Three places, and all three are taken by the slow peers below.
    limits.maxHttpConnections = 3;
    // The 600 ms request deadline is far shorter than the 10 s idle time, so only the deadline can
    // close these connections.
    limits.httpRequestTimeoutMs = 600;
    limits.httpIdleTimeoutMs = 10000;
    makeServer(limits);

    std::vector<std::unique_ptr<RawHttpConnection>> slow;
    for (int i = 0; i < limits.maxHttpConnections; ++i) {
        slow.push_back(std::make_unique<RawHttpConnection>(httpPort()));
        slow.back()->write("POST /echo HTTP/1.1\r\n" + hostLine(httpPort()) + "Content-Length: 1000\r\n\r\n");
    }
    // Waits until the server has accepted all three heads.
    QTRY_COMPARE(server->httpConnectionCount(), limits.maxHttpConnections);
    // One body byte now and then keeps each connection busy, never idle.
    QElapsedTimer clock;
    clock.start();
    // Stops early once every connection is gone; 30 s bounds the wait if the deadline never fires.
    while (clock.elapsed() < 30000 && server->httpConnectionCount() > 0) {
        for (auto& connection : slow) {
            // Writes only to connections that are still open.
            if (connection->isConnected())
                connection->write("b");
        }
        QTest::qWait(100);
    }
    QCOMPARE(server->httpConnectionCount(), 0);
    for (auto& connection : slow) {
        const RawReply reply = connection->readReply();
        // Each peer is told 408 before its connection closes.
        QCOMPARE(reply.status, 408);
        QVERIFY(connection->waitClosed());
    }
    // The places they held serve others again.
    QCOMPARE(rawGet(httpPort(), "/echo?after=1").status, 200);
}

void TestHostileRequests::refusedPeersHoldNoPlace()
{
    ServerLimits limits;
    // Two places, far fewer than the twelve strangers that follow.
    limits.maxHttpConnections = 2;
    makeServer(limits);

    // Remote access is off: refused as they connect.
    std::vector<std::unique_ptr<RawHttpConnection>> strangers;
    for (int i = 0; i < 6; ++i) {
        strangers.push_back(std::make_unique<RawHttpConnection>(httpPort(), StandInRemote));
        strangers.back()->write("POST /echo HTTP/1.1\r\n" + hostLine(httpPort()) + "Content-Length: 100000\r\n\r\n");
    }
    // Short pause so the connection attempts reach the server before its count is read.
    QTest::qWait(100);
    // Peers refused at connect were never counted as connections.
    QCOMPARE(server->httpConnectionCount(), 0);
    // Remote access on, but without the token: refused at their header.
    context->settings()->setRemoteAccessToken(Token);
    for (int i = 0; i < 6; ++i) {
        strangers.push_back(std::make_unique<RawHttpConnection>(httpPort(), StandInRemote));
        strangers.back()->write("POST /echo HTTP/1.1\r\n" + hostLine(httpPort()) + "Content-Length: 100000\r\n\r\n");
    }
    // Waits with QTRY because these refusals come only after each head has been read.
    QTRY_COMPARE(server->httpConnectionCount(), 0);

    // Two local connections fill exactly the two places, which proves the strangers hold none of
    // them.
    RawHttpConnection first(httpPort());
    RawHttpConnection second(httpPort());
    first.write(requestBytes("GET", "/echo?n=1", httpPort()));
    second.write(requestBytes("GET", "/echo?n=2", httpPort()));
    QCOMPARE(first.readReply().status, 200);
    QCOMPARE(second.readReply().status, 200);
    for (auto& stranger : strangers) {
        const int status = stranger->readReply().status;
        // The first six get 403 and the last six get 401; both batches share one loop, so either
        // status is accepted.
        QVERIFY2(status == 403 || status == 401, QByteArray::number(status));
    }
}

void TestHostileRequests::unreadPipelinedRepliesStayBounded()
{
    ServerLimits limits;
    // Cap of 256 KiB on replies waiting to be sent on one connection.
    limits.maxUnsentBytesPerHttpConnection = 256 * 1024;
    limits.httpIdleTimeoutMs = 1500;
    makeServer(limits);

    RawHttpConnection connection(httpPort());
    // The peer takes nothing off the wire from here on.
    connection.socket().setReadBufferSize(1);
    const QByteArray request = requestBytes("GET", "/echo?x=" + QByteArray(8 * 1024, 'x'), httpPort());
    // Each reply is about the 8 KiB echoed argument plus 512 bytes of head and JSON, so the bound
    // below is 262144 + 2 * 8704 = 279552 bytes.
    const qint64 replyBytes = 8 * 1024 + 512;
    qint64 most = 0;
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    // 6000 requests, as fast as the server takes them.
    while (sent < 6000 && connection.isConnected() && clock.elapsed() < 20000) {
        // Keeps the client's own backlog under 64 KiB, so requests go out only as fast as the
        // server takes them.
        if (connection.socket().bytesToWrite() < 64 * 1024) {
            connection.socket().write(request);
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Records the peak of unsent bytes while the requests are offered.
        most = qMax(most, server->httpUnsentBytes());
    }
    // Past the cap the server stopped reading, so the requests wait with the
    // peer and the system, not in the server.
    QVERIFY2(most <= limits.maxUnsentBytesPerHttpConnection + 2 * replyBytes, qPrintable(QString::number(most)));
    // At most one, because the connection may already be gone.
    QVERIFY(server->httpConnectionCount() <= 1);
    // Nothing moves any more: the connection is closed within the idle time,
    // and with it what it still had to send.
    QTRY_COMPARE_WITH_TIMEOUT(server->findChildren<QTcpSocket*>().size(), 0, 10000);
    // A read buffer size of 0 means unlimited in Qt, so the client drains again and can see the
    // close.
    connection.socket().setReadBufferSize(0);
    QVERIFY(connection.waitClosed(10000));
}

void TestHostileRequests::connectionThatCatchesUpIsReadAgain()
{
    ServerLimits limits;
    limits.maxUnsentBytesPerHttpConnection = 256 * 1024;
    makeServer(limits);

    RawHttpConnection connection(httpPort());
    connection.socket().setReadBufferSize(1);
    const QByteArray request = requestBytes("GET", "/echo?x=" + QByteArray(16 * 1024, 'x'), httpPort());
    // Enough unread replies to fill the system's buffers and pass the cap.
    for (int i = 0; i < 2000 && server->httpUnsentBytes() <= limits.maxUnsentBytesPerHttpConnection; ++i) {
        connection.socket().write(request);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QVERIFY(server->httpUnsentBytes() > limits.maxUnsentBytesPerHttpConnection);
    // Queued behind the unread replies, while the server is not reading.
    connection.write(requestBytes("GET", "/echo?last=1", httpPort()));
    // Reading again, the peer gets its replies and, behind them, the last one.
    connection.socket().setReadBufferSize(0);
    bool last = false;
    // Reads until the reply to the last request appears or a reply is incomplete.
    for (RawReply reply = connection.readReply(); reply.complete && !last; reply = connection.readReply()) {
        QCOMPARE(reply.status, 200);
        last = json(reply.body).value("args").toObject().contains("last");
    }
    QVERIFY(last);
    // Pausing over the cap did not close the connection: reading resumed once the peer caught up.
    QVERIFY(connection.isConnected());
}

void TestHostileRequests::droppedConnectionIsClosedForGood()
{
    ServerLimits limits;
    limits.httpIdleTimeoutMs = 1500;
    // 2^40 bytes, so the unsent-bytes cap can never trigger.
    limits.maxUnsentBytesPerHttpConnection = 1ll << 40; // only the idle sweep acts here
    makeServer(limits);

    RawHttpConnection connection(httpPort());
    connection.socket().setReadBufferSize(1);
    // A reply far larger than what the system buffers, never read.
    connection.write(requestBytes("POST", "/echo", httpPort(), QByteArray(), QByteArray(16 * 1024 * 1024, 'b')));
    // Waits until the server holds reply bytes that it cannot send.
    QTRY_VERIFY_WITH_TIMEOUT(server->httpUnsentBytes() > 0, 10000);
    // Dropped with what it still had to send, not closed in a way that waits
    // for the peer to read it all first.
    QTRY_COMPARE_WITH_TIMEOUT(server->findChildren<QTcpSocket*>().size(), 0, 10000);
    QCOMPARE(server->httpConnectionCount(), 0);
    connection.socket().setReadBufferSize(0);
    // After reading resumes, the reply never completes, so the pending bytes were thrown away when
    // the connection was closed.
    const RawReply cut = connection.readReply(5000);
    QVERIFY(!cut.complete);
}

void TestHostileRequests::laterRequestRefusedAfterTheEarlierIsAnswered_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second"); // %PORT% for the port
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("oneWrite"); // else the second follows while the first runs
    // Answered at once.
    const QByteArray quick = "GET /version HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n";
    // Runs for 300 ms; its seq=first is what puts "begin first" in Wait::log.
    const QByteArray slow = "GET /wait?ms=300&seq=first HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n";
    // 2 MiB declared against the 1 MiB cap set in the test slot; no body bytes follow.
    const QByteArray oversized = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 2097152\r\n\r\n";
    // An upgrade behind an earlier request on the same connection is refused with 400.
    const QByteArray upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    QTest::newRow("pipelined, then an oversized body") << quick << oversized << 413 << true;
    QTest::newRow("pipelined, then an upgrade") << quick << upgrade << 400 << true;
    QTest::newRow("while the first runs, an oversized body") << slow << oversized << 413 << false;
    QTest::newRow("while the first runs, an upgrade") << slow << upgrade << 400 << false;
}

void TestHostileRequests::laterRequestRefusedAfterTheEarlierIsAnswered()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, status);
    QFETCH(bool, oneWrite);
    ServerLimits limits;
    limits.maxHttpBodyBytes = 1024 * 1024;
    makeServer(limits);
    // Wait::log is shared by every test, so entries from earlier runs must not satisfy the check
    // below.
    Wait::log.clear();
    const QByteArray port = QByteArray::number(httpPort());
    first.replace("%PORT%", port);
    second.replace("%PORT%", port);
    RawHttpConnection connection(httpPort());
    if (oneWrite) {
        connection.write(first + second);
    } else {
        connection.write(first);
        // Writes the second request only once the first command has started, so it arrives while
        // the first is running.
        QTRY_VERIFY(Wait::log.contains("begin first"));
        connection.write(second);
    }
    // The earlier request is answered in full with result true before the refusal arrives.
    const RawReply answered = connection.readReply();
    QCOMPARE(answered.status, 200);
    QCOMPARE(json(answered.body).value("result"), QJsonValue(true));
    const RawReply refused = connection.readReply();
    QCOMPARE(refused.status, status);
    // The refusal's body carries result false.
    QCOMPARE(json(refused.body).value("result"), QJsonValue(false));
    // After the refusal the server closes the connection and drops it from its count.
    QVERIFY(connection.waitClosed());
    QTRY_COMPARE(server->httpConnectionCount(), 0);
}

void TestHostileRequests::settingValuesAreBounded_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("bridge"); // through the page bridge (write-protected settings), else an HTTP body
    QTest::addColumn<int>("limit");   // 0: stored
    // A value of exactly 4096 characters is stored; one of 4097 is refused, and the message names
    // 4096 as the limit.
    QTest::newRow("ordinary, at its limit") << "MeditationChannels" << 4096 << false << 0;
    QTest::newRow("ordinary, past its limit") << "MeditationChannels" << 4097 << false << 4096;
    // 30,000,000 bytes is below the 32 MiB body cap set in the test, so this refusal comes from
    // the setting's limit and not from the body limit.
    QTest::newRow("ordinary, 30 MB") << "MeditationChannels" << 30 * 1000 * 1000 << false << 4096;
    QTest::newRow("record labels, long") << "RecordLabels" << 16384 << false << 0;
    QTest::newRow("record labels, past their limit") << "RecordLabels" << 16385 << false << 16384;
    // Through the page bridge the limit is 256 KiB, so 200 KiB is stored and 262145 characters are
    // refused.
    QTest::newRow("index scripts, long") << "CustomAlgorithms" << 200 * 1024 << true << 0;
    QTest::newRow("index scripts, past their limit") << "CustomAlgorithms" << 256 * 1024 + 1 << true << 256 * 1024;
}

void TestHostileRequests::settingValuesAreBounded()
{
    QFETCH(QString, key);
    QFETCH(int, length);
    QFETCH(bool, bridge);
    QFETCH(int, limit);
    ServerLimits limits;
    // 32 MiB lets the 30 MB body through, so only the setting's own limit can refuse it.
    limits.maxHttpBodyBytes = 32ll * 1024 * 1024;
    makeServer(limits);
    KelvoraSettings* settings = context->settings();
    // Kept to show that a refused value leaves the stored one unchanged.
    const QString before = settings->getValue(key).toString();
    const QByteArray value(length, 'a');
    QJsonObject reply;
    // The bridge path builds the setsettings message as compact JSON and passes it to
    // processManualMessage, with no HTTP involved.
    if (bridge) {
        reply = json(server->processManualMessage(
                              QString::fromUtf8(QJsonDocument(QJsonObject{{"command", "setsettings"},
                                                                          {"key", key},
                                                                          {"value", QString::fromLatin1(value)}})
                                                    .toJson(QJsonDocument::Compact)))
                         .toUtf8());
    } else {
        RawHttpConnection connection(httpPort());
        connection.write(requestBytes("POST", "/setsettings?key=" + key.toUtf8(), httpPort(), {}, value));
        // 60 s, because a body of 30 MB takes time to send and parse.
        const RawReply answer = connection.readReply(60000);
        // A refusal still comes back as 200; result false carries it.
        QCOMPARE(answer.status, 200);
        reply = json(answer.body);
    }
    if (limit == 0) {
        QCOMPARE(reply.value("result"), QJsonValue(true));
        QCOMPARE(settings->getValue(key).toString().size(), length);
        return;
    }
    QCOMPARE(reply.value("result"), QJsonValue(false));
    // The exact message, with the key, the limit and the value's length filled in.
    QCOMPARE(reply.value("error").toString(),
             QStringLiteral("Setting '%1' takes at most %2 characters; the value has %3")
                 .arg(key)
                 .arg(limit)
                 .arg(length));
    // The earlier value is still stored.
    QCOMPARE(settings->getValue(key).toString(), before);
}

void TestHostileRequests::userRecordsReadOnlyTheHeadOfALog()
{
    // Logs go into the context's data folder, which is created here if it is missing.
    const QString folder = context->dataFolder();
    QVERIFY(QDir().mkpath(folder));
    // Returns true only when the file opened and every byte was written.
    const auto write = [&folder](const QString& name, const QByteArray& bytes) {
        QFile file(folder + name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // The identity lines: GUID, User, Date and Timestamp, with the user Alice.
    const QByteArray identity = "1\tGUID\tg\r\n2\tUser\tAlice\r\n3\tDate\td\r\n4\tTimestamp\t1\r\n";
    // A log that grew long after its identity lines, one whose user comes
    // only after a long run of marks, and one whose user is cut by the end of the head.
    const QByteArray marks = QByteArray("5\tAnnotation\tmark\r\n").repeated(100000);
    // Each .log is written beside an .edf file of the same name.
    QVERIFY(write("long.edf", "x") && write("long.log", identity + marks));
    // Bob's User line comes only after 1.9 MB of marks, far beyond the head that is read.
    QVERIFY(write("late.edf", "x") && write("late.log", "1\tGUID\tl\r\n" + marks + "2\tUser\tBob\r\n3\tDate\td\r\n"
                                                                                  "4\tTimestamp\t1\r\n"));
    const QByteArray lead = "1\tGUID\tc\r\n2\tDate\td\r\n3\tTimestamp\t1\r\n4\tUser\t";
    // The lead plus the C's fill MaxLogHeadBytes - 2 bytes, so 'Z' and '\r' are the head's last
    // two bytes and the line's '\n' lies just past it.
    QByteArray cut = lead + QByteArray(GetUserRecords::MaxLogHeadBytes - lead.size() - 2, 'C') + "Z\r\n" + marks;
    QVERIFY(write("cut.edf", "x") && write("cut.log", cut));

    RawHttpConnection connection(httpPort());
    connection.write(requestBytes("GET", "/getuserrecords", httpPort()));
    const QJsonObject reply = json(connection.readReply().body);
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonArray files = reply.value("files").toArray();
    // Only long.log gives a record; the late user and the cut user are both left out.
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).toObject().value("User").toString(), QStringLiteral("Alice"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHostileRequests)
#include "tst_hostilerequests.moc"
