// The HTTP side, driven by a raw TCP client: request targets, the envelope on
// the wire, static files with ranges, and paths that try to leave the web folder.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "kelvorasettings.h"
#include "rawhttp.h"
#include "testcommands.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

#include <sys/socket.h>

namespace {

// Content of a file placed one level above the web folder. The path tests check that no reply body
// contains it, so a leak shows up whatever status or content type the reply carries.
const QByteArray Secret = "TOP SECRET CONTENT";

// The 1000 bytes served as video.mp4. Byte i holds i modulo 251, so any slice differs from its
// neighbours and a range reply can be compared byte for byte. For example, byte 990 holds 237. The
// length of 1000 is what the "/1000" in Content-Range and the HEAD Content-Length expect.
QByteArray videoBytes()
{
    QByteArray bytes(1000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Creates the parent folders first, so paths such as web/js/app.js can be written. A failed
// QVERIFY here returns from this helper only: the test is marked failed, but the caller goes on
// running.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Parses a reply body. A body that is not a JSON object gives an empty object, so the later
// value() comparisons fail cleanly instead of crashing.
QJsonObject json(const RawReply& reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

} // namespace

// One server and one fake context serve every test function. They are built once in initTestCase,
// so state such as settings carries from one test to the next. Tests that read the static
// Wait::log or BlockingText counters clear them or note their starting values first.
class TestHttpTransport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void versionEnvelopeOnTheWire();
    void prettyIsIndented();
    void targets_data();
    void targets();
    void bodyReachesTheBodyForm();
    void clientWaitingForContinueGetsIt();
    void rootWithoutIndexIsTheEmptyCommand();
    void staticFiles_data();
    void staticFiles();
    void ranges_data();
    void ranges();
    void pathsThatLeaveTheWebFolder_data();
    void pathsThatLeaveTheWebFolder();
    void headAnswersWithoutBodyAndKeepsTheConnection();
    void connectionCloseIsHonoured_data();
    void connectionCloseIsHonoured();
    void ownOriginIsNamedNotStar();
    void preflightRunsNoCommand();
    void clientThatVanishesMidRequest();
    void clientThatLeavesWhileItsCommandWaits();
    void requestBeforeAHalfCloseIsAnswered_data();
    void requestBeforeAHalfCloseIsAnswered();
    void pipelinedRequestsBeforeAHalfCloseAreAllAnswered();
    void replyWrittenAfterAHalfCloseComes_data();
    void replyWrittenAfterAHalfCloseComes();
    void longReplyIsNotCutByAHalfClose();
    void resetAfterAHalfCloseDropsItsWork();

private:
    // The HTTP port is read back from the server after it has started, because the fixture never
    // picks a port itself.
    quint16 port() const { return quint16(server->portHTTP()); }
    // Holds the web folder and, beside it, secret.txt. QTemporaryDir removes all of it when the
    // fixture is destroyed.
    QTemporaryDir dir;
    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
    // Root of the static files handed to the server; every file the tests fetch lives under it.
    QString web;
};

// Builds a layout in which each file serves a test: fixed contents compared exactly, an upper-case
// name, an empty file, a folder whose name has a dot, a secret outside the web folder, and two
// symbolic links leading out of it.
void TestHttpTransport::initTestCase()
{
    QVERIFY(dir.isValid());
    web = dir.filePath("web");
    writeFile(web + "/index.html", "<html>index</html>");
    writeFile(web + "/app.js", "console.log('app');");
    writeFile(web + "/js/app.js", "console.log('js');");
    writeFile(web + "/video.mp4", videoBytes());
    writeFile(web + "/empty.mp4", QByteArray());
    writeFile(web + "/Page.HTML", "<p>upper</p>");
    // dir.d is a folder despite its dot, so a request for it must fall back to a command rather
    // than serve a file.
    QDir().mkpath(web + "/dir.d");
    writeFile(dir.filePath("secret.txt"), Secret);
    // Both links point outside web. One points at the secret file, the other at the folder that
    // holds it, so serving through either would leak Secret.
    QVERIFY(QFile::link(dir.filePath("secret.txt"), web + "/escape.txt"));
    QVERIFY(QFile::link(dir.path(), web + "/linkdir"));

    context = new FakeApplicationContext(1, false);
    QVERIFY(context->isValid());
    // The server gets the web folder and is started only after the whole layout exists.
    server = new KelvoraDataServer(context, 0, 0, web);
    addTestCommands(*server, context);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    QVERIFY(server->portHTTP() > 0);
    QVERIFY(server->portWebSocket() > 0);
    // The two listeners must be distinct, since the version reply reports both ports separately.
    QVERIFY(server->portHTTP() != server->portWebSocket());
    // The context is given the ports the server actually bound; versionEnvelopeOnTheWire expects
    // the reply's port and wsPort to equal them.
    context->setHttpPort(server->portHTTP());
    context->setWebSocketPort(server->portWebSocket());
}

// The server is deleted before the context, because the server was built holding the context
// pointer.
void TestHttpTransport::cleanupTestCase()
{
    delete server;
    delete context;
}

// Checks the exact header names and their order. The body must be compact, with no newline.
void TestHttpTransport::versionEnvelopeOnTheWire()
{
    const RawReply reply = rawGet(port(), "/version");
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, 200);
    // No Origin was sent, so there is nothing to allow.
    QCOMPARE(reply.headerNames(), (QList<QByteArray>{"Content-Type", "Content-Length"}));
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(reply.header("Content-Length").toInt(), reply.body.size());
    QVERIFY(!reply.body.contains('\n'));
    const QJsonObject object = json(reply);
    // QJsonObject::keys() returns keys sorted, so this compares the set of fields, not their order
    // on the wire.
    QCOMPARE(object.keys(), (QStringList{"command", "locale", "port", "result", "time", "version", "wsPort"}));
    QCOMPARE(object.value("port").toInt(), int(port()));
    QCOMPARE(object.value("wsPort").toInt(), server->portWebSocket());
    QCOMPARE(object.value("result"), QJsonValue(true));
}

// Indentation depends only on the presence of the lower-case key "pretty". Its value does not
// matter, so "pretty=no" still indents, while "Pretty" is an ordinary argument and leaves the body
// compact.
void TestHttpTransport::prettyIsIndented()
{
    const RawReply reply = rawGet(port(), "/version?pretty");
    QVERIFY2(reply.body.startsWith("{\n    \"command\": \"version\",\n"), reply.body.constData());
    const RawReply withValue = rawGet(port(), "/version?pretty=no");
    QVERIFY(withValue.body.contains("\n    \"result\": true"));
    const RawReply otherCase = rawGet(port(), "/version?Pretty");
    QVERIFY(!otherCase.body.contains('\n'));
}

// The command name is lower-cased and loses its slashes. Argument keys keep their case, "+" stays
// literal, percent escapes decode to UTF-8, and access_token is removed. An empty args column
// means an unsupported-command error is expected.
void TestHttpTransport::targets_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("args"); // echoed arguments; empty for an unsupported command

    QTest::newRow("name and query") << QByteArray("/Echo?node=1&pretty") << "echo" << R"({"node":"1","pretty":""})";
    QTest::newRow("query key keeps case") << QByteArray("/echo?Node=1") << "echo" << R"({"Node":"1"})";
    QTest::newRow("value percent-decoded") << QByteArray("/echo?path=a%20b") << "echo" << R"({"path":"a b"})";
    QTest::newRow("value keeps further equals") << QByteArray("/echo?x=b=c") << "echo" << R"({"x":"b=c"})";
    QTest::newRow("plus is not a blank") << QByteArray("/echo?a+b=c+d") << "echo" << R"({"a+b":"c+d"})";
    QTest::newRow("utf-8 value") << QByteArray("/echo?t=%D0%BF%D1%80%D0%B8") << "echo" << QString(R"({"t":"при"})");
    // "{}" is not empty, so this row expects echo with no arguments, not an error.
    QTest::newRow("slashes dropped from the name") << QByteArray("/ec/ho") << "echo" << "{}";
    // A target with no dot is never looked up as a file. Dropping its slash gives "imagesdevices",
    // which is not a known command.
    QTest::newRow("no dot is a command") << QByteArray("/images/devices") << "imagesdevices" << "";
    QTest::newRow("missing file falls back to a command") << QByteArray("/missing.css") << "missing.css" << "";
    QTest::newRow("folder with a dot falls back") << QByteArray("/dir.d") << "dir.d" << "";
    QTest::newRow("access token is not an argument") << QByteArray("/echo?access_token=x&a=1") << "echo"
                                                     << R"({"a":"1"})";
}

// Arguments are compared as compact JSON re-serialized from the reply. QJsonObject writes keys in
// sorted order, so each expected string lists its keys sorted, e.g. "node" before "pretty".
void TestHttpTransport::targets()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, command);
    QFETCH(QString, args);
    const RawReply reply = rawGet(port(), target);
    QCOMPARE(reply.status, 200); // also for an unsupported command
    const QJsonObject object = json(reply);
    QCOMPARE(object.value("command").toString(), command);
    if (args.isEmpty()) {
        QCOMPARE(object.value("result"), QJsonValue(false));
        QCOMPARE(object.value("error").toString(),
                 "Unsupported command '" + command +
                     "'. Please use 'help' command to see the list of supported commands");
    } else {
        QCOMPARE(QString::fromUtf8(QJsonDocument(object.value("args").toObject()).toJson(QJsonDocument::Compact)),
                 args);
    }
}

// All three requests go over one connection, so this also proves keep-alive survives a body. A
// POST without a body must produce no "body" field at all, not an empty one.
void TestHttpTransport::bodyReachesTheBodyForm()
{
    RawHttpConnection connection(port());
    connection.write(requestBytes("POST", "/echo?k=v", port(), "Content-Type: text/plain\r\n", "hello body"));
    RawReply reply = connection.readReply();
    QCOMPARE(json(reply).value("body").toString(), QStringLiteral("hello body"));
    QCOMPARE(json(reply).value("args").toObject().value("k").toString(), QStringLiteral("v"));

    connection.write(requestBytes("POST", "/echo", port()));
    reply = connection.readReply();
    QVERIFY(reply.complete);
    QVERIFY(!json(reply).contains("body"));

    connection.write(requestBytes("PUT", "/echo", port(), {}, "put body"));
    QCOMPARE(json(connection.readReply()).value("body").toString(), QStringLiteral("put body"));
}

// The headers announce 5 bytes and withhold them until the interim reply arrives.
void TestHttpTransport::clientWaitingForContinueGetsIt()
{
    // curl sends larger bodies only after "100 Continue".
    RawHttpConnection connection(port());
    connection.write("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) +
                     "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // Peeking leaves the interim bytes in the buffer. readReply must still yield the final 200
    // that follows them.
    QTRY_VERIFY_WITH_TIMEOUT(connection.socket().peek(64).startsWith("HTTP/1.1 100 Continue\r\n\r\n"), 5000);
    connection.write("hello");
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 200);
    QCOMPARE(json(reply).value("body").toString(), QStringLiteral("hello"));
}

// A second server on a folder that does not exist. It has no index, so "/" becomes the empty
// command name. It lives on the stack and stops when this function returns.
void TestHttpTransport::rootWithoutIndexIsTheEmptyCommand()
{
    KelvoraDataServer bare(context, 0, 0, dir.filePath("nothing-here"));
    QVERIFY(bare.start());
    const RawReply reply = rawGet(quint16(bare.portHTTP()), "/");
    const QJsonObject object = json(reply);
    QCOMPARE(object.value("command").toString(), QString());
    // value() on a missing key also gives an empty string, so contains() is what shows the field
    // is really there.
    QVERIFY(object.contains("command"));
    QCOMPARE(object.value("error").toString(),
             QStringLiteral("Unsupported command ''. Please use 'help' command to see the list of supported commands"));
}

// HTML and scripts carry a UTF-8 charset, and mp4 carries none. A query after a file name is
// ignored, names match case as on disk, and an empty file gives an empty body.
void TestHttpTransport::staticFiles_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("index at the root") << QByteArray("/") << QByteArray("text/html; charset=UTF-8")
                                       << QByteArray("<html>index</html>");
    QTest::newRow("script in a folder") << QByteArray("/js/app.js")
                                        << QByteArray("application/javascript; charset=UTF-8")
                                        << QByteArray("console.log('js');");
    QTest::newRow("query after a file") << QByteArray("/app.js?v=2")
                                        << QByteArray("application/javascript; charset=UTF-8")
                                        << QByteArray("console.log('app');");
    QTest::newRow("name case as on disk") << QByteArray("/Page.HTML") << QByteArray("text/html; charset=UTF-8")
                                          << QByteArray("<p>upper</p>");
    QTest::newRow("video") << QByteArray("/video.mp4") << QByteArray("video/mp4") << videoBytes();
    QTest::newRow("empty video") << QByteArray("/empty.mp4") << QByteArray("video/mp4") << QByteArray();
}

// Static files add Accept-Ranges, Connection and Keep-Alive, unlike the two headers of a command
// reply. No Origin is sent, so no CORS header may appear.
void TestHttpTransport::staticFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    const RawReply reply = rawGet(port(), target);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), contentType);
    QCOMPARE(reply.body, body);
    QCOMPARE(reply.headerNames(),
             (QList<QByteArray>{"Content-Type", "Content-Length", "Accept-Ranges", "Connection", "Keep-Alive"}));
    QCOMPARE(reply.header("Accept-Ranges"), QByteArray("bytes"));
    QVERIFY(!reply.hasHeader("Content-Range")); // a 200 is the whole file
}

// Worked cases for the 1000-byte file. "-10" is a suffix, giving bytes 990 to 999. "500-5000" is
// clamped to 999, giving 500 bytes. Several ranges, a start at or past 1000, a backwards range,
// another unit, or non-numbers all fall back to a 200 with the whole file.
void TestHttpTransport::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");

    QTest::newRow("first hundred") << QByteArray("bytes=0-99") << 206 << QByteArray("bytes 0-99/1000") << 0 << 100;
    QTest::newRow("open end") << QByteArray("bytes=990-") << 206 << QByteArray("bytes 990-999/1000") << 990 << 10;
    QTest::newRow("suffix") << QByteArray("bytes=-10") << 206 << QByteArray("bytes 990-999/1000") << 990 << 10;
    QTest::newRow("end past the file") << QByteArray("bytes=500-5000") << 206 << QByteArray("bytes 500-999/1000")
                                       << 500 << 500;
    QTest::newRow("one byte") << QByteArray("bytes=7-7") << 206 << QByteArray("bytes 7-7/1000") << 7 << 1;
    QTest::newRow("two ranges") << QByteArray("bytes=0-0,5-6") << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("start past the end") << QByteArray("bytes=1000-") << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("backwards") << QByteArray("bytes=10-5") << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("not bytes") << QByteArray("items=0-1") << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("garbage") << QByteArray("bytes=a-b") << 200 << QByteArray() << 0 << 1000;
}

// Each row also checks that Content-Length equals the slice length, not the file size.
void TestHttpTransport::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);
    const RawReply reply = rawGet(port(), "/video.mp4", "Range: " + range + "\r\n");
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Content-Range"), contentRange);
    // header() is empty for a missing header too, so this line is what proves a 200 has no
    // Content-Range at all.
    QCOMPARE(reply.hasHeader("Content-Range"), status == 206);
    QCOMPARE(reply.body, videoBytes().mid(first, length));
    QCOMPARE(reply.header("Content-Length").toInt(), length);
}

// Each row tries a different way out of the web folder: literal or percent-encoded dots, an
// encoded slash or backslash, and a NUL before a ".js" suffix. Others use an absolute path, links
// that resolve outside, and double encoding, which decodes once to a literal "%2e%2e".
void TestHttpTransport::pathsThatLeaveTheWebFolder_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("dot dot") << QByteArray("/../secret.txt");
    QTest::newRow("encoded dot dot") << QByteArray("/%2e%2e/secret.txt");
    QTest::newRow("encoded slash") << QByteArray("/js/..%2f..%2fsecret.txt");
    QTest::newRow("deeper dot dot") << QByteArray("/js/../../secret.txt");
    QTest::newRow("backslash") << QByteArray("/..%5csecret.txt");
    QTest::newRow("NUL") << QByteArray("/secret.txt%00.js");
    // The leading slash of the absolute temp path is dropped because "//" already supplies it, so
    // a temp folder /tmp gives "//tmp/x.txt".
    QTest::newRow("absolute") << QByteArray("//" + QFile::encodeName(QDir(QDir::tempPath()).absolutePath()).mid(1) +
                                            "/x.txt");
    QTest::newRow("link to a file outside") << QByteArray("/escape.txt");
    QTest::newRow("link to a folder outside") << QByteArray("/linkdir/secret.txt");
    QTest::newRow("double encoded stays literal") << QByteArray("/%252e%252e/secret.txt");
}

// Every escape must end in command handling with result false and JSON content, never in a file
// body or a dropped connection.
void TestHttpTransport::pathsThatLeaveTheWebFolder()
{
    QFETCH(QByteArray, target);
    const RawReply reply = rawGet(port(), target);
    QVERIFY(reply.complete);
    QVERIFY2(!reply.body.contains(Secret), reply.body.constData());
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(json(reply).value("result"), QJsonValue(false));
}

// The true flag is passed here and for the 101 handshake, where no body follows the headers.
// Content-Length still reports the full 1000 bytes.
void TestHttpTransport::headAnswersWithoutBodyAndKeepsTheConnection()
{
    RawHttpConnection connection(port());
    connection.write(requestBytes("HEAD", "/video.mp4", port()));
    RawReply head = connection.readReply(10000, true);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Length"), QByteArray("1000"));
    connection.write(requestBytes("GET", "/version", port()));
    const RawReply next = connection.readReply();
    QVERIFY(next.complete);
    // This parses only if the HEAD reply sent no body bytes ahead of it.
    QCOMPARE(json(next).value("command").toString(), QStringLiteral("version")); // no stray body in between
}

// HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it. An explicit Connection header
// overrides either default, for files as well as commands.
void TestHttpTransport::connectionCloseIsHonoured_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");
    const QByteArray host = "Host: 127.0.0.1:";
    QTest::newRow("1.1 keeps") << QByteArray("GET /version HTTP/1.1\r\n%HOST%\r\n\r\n") << false;
    QTest::newRow("1.1 close") << QByteArray("GET /version HTTP/1.1\r\n%HOST%\r\nConnection: close\r\n\r\n") << true;
    QTest::newRow("1.0 closes") << QByteArray("GET /version HTTP/1.0\r\n%HOST%\r\n\r\n") << true;
    QTest::newRow("1.0 keep-alive") << QByteArray("GET /version HTTP/1.0\r\n%HOST%\r\nConnection: keep-alive\r\n\r\n")
                                    << false;
    QTest::newRow("file with close") << QByteArray("GET /app.js HTTP/1.1\r\n%HOST%\r\nConnection: close\r\n\r\n")
                                     << true;
}

void TestHttpTransport::connectionCloseIsHonoured()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);
    RawHttpConnection connection(port());
    // The port is known only after the server has started, so it is substituted here rather than
    // in the data rows.
    connection.write(request.replace("%HOST%", "Host: 127.0.0.1:" + QByteArray::number(port())));
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 200);
    if (closes) {
        QVERIFY(connection.waitClosed(5000));
    } else {
        // The connection only has to survive 100 ms, so this proves no prompt close, not that it
        // stays open forever.
        QTest::qWait(100);
        QVERIFY(connection.isConnected());
    }
}

// The exact origin is echoed back, with Vary: Origin, instead of "*". A foreign HTTPS origin
// asking for a static file is echoed as well.
void TestHttpTransport::ownOriginIsNamedNotStar()
{
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(port());
    RawReply reply = rawGet(port(), "/version", "Origin: " + own + "\r\n");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Access-Control-Allow-Origin"), own);
    QCOMPARE(reply.header("Vary"), QByteArray("Origin"));
    reply = rawGet(port(), "/app.js", "Origin: https://cloud.kelvora.example\r\n");
    QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray("https://cloud.kelvora.example"));
}

// An OPTIONS request that carries Access-Control-Request-Method is answered with 204. Wait::log
// stays empty, which proves the wait command in the target never ran.
void TestHttpTransport::preflightRunsNoCommand()
{
    Wait::log.clear();
    const QByteArray own = "http://localhost:" + QByteArray::number(port());
    RawHttpConnection connection(port());
    connection.write(requestBytes("OPTIONS", "/wait?ms=0&seq=pre", port(),
                                  "Origin: " + own + "\r\nAccess-Control-Request-Method: POST\r\n"));
    const RawReply reply = connection.readReply();
    QCOMPARE(reply.status, 204);
    QCOMPARE(reply.header("Access-Control-Allow-Origin"), own);
    QVERIFY(Wait::log.isEmpty());
}

// Content-Length promises 100 bytes, but only a few are sent before abort() drops the socket. The
// server must then still answer a fresh client.
void TestHttpTransport::clientThatVanishesMidRequest()
{
    {
        RawHttpConnection connection(port());
        connection.write("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) +
                         "\r\nContent-Length: 100\r\n\r\nonly part of it");
        QTest::qWait(50);
        connection.socket().abort();
    }
    QTest::qWait(50);
    QCOMPARE(json(rawGet(port(), "/version")).value("result"), QJsonValue(true));
}

// The connection is on the heap so the timer's lambda can use it. The timer fires at 100 ms, long
// before the 400 ms command logs "end gone", and only after that is the connection deleted.
void TestHttpTransport::clientThatLeavesWhileItsCommandWaits()
{
    Wait::log.clear();
    auto* connection = new RawHttpConnection(port());
    // Fires inside the command's nested event loop.
    QTimer::singleShot(100, [connection] { connection->socket().abort(); });
    connection->write(requestBytes("GET", "/wait?ms=400&seq=gone", port()));
    // "end gone" shows the command ran to its end even though its client had left.
    QTRY_VERIFY_WITH_TIMEOUT(Wait::log.contains("end gone"), 10000);
    QVERIFY(!connection->isConnected());
    delete connection;
    QTest::qWait(50);
    QCOMPARE(json(rawGet(port(), "/version")).value("result"), QJsonValue(true));
}

// In the last row the target carries the rest of the first request line and the start of a second
// request. requestBytes then wraps it into an echo request followed by a version request, sent in
// one write.
void TestHttpTransport::requestBeforeAHalfCloseIsAnswered_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("command");
    QTest::newRow("version") << QByteArray("/version") << QStringLiteral("version");
    QTest::newRow("a setting") << QByteArray("/setsettings?key=RecordLabels&value=halfclose")
                               << QStringLiteral("setsettings");
    // Written on a reply writer thread after the command returned.
    QTest::newRow("a reply written later") << QByteArray("/blockingtext?n=1") << QStringLiteral("blockingtext");
    QTest::newRow("two requests in one piece")
        << QByteArray("/echo?seq=1 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\nGET /version") << QStringLiteral("version");
}

// A client that sends its request and then closes its sending side (as
// "nc -N" and some proxies do) still reads: a command that runs is answered,
// and then the connection closes.
void TestHttpTransport::requestBeforeAHalfCloseIsAnswered()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, command);
    // Released beforehand, so blockingtext finishes without waiting. The scope guard restores the
    // flag even if a check fails.
    BlockingText::released = true;
    const auto reset = qScopeGuard([] { BlockingText::released = false; });
    target.replace("%PORT%", QByteArray::number(port()));
    RawHttpConnection connection(port());
    connection.write(requestBytes("GET", target, port()));
    // QTcpSocket has no half-close call, so the native descriptor is shut for writing. This sends
    // the end of stream while the client keeps reading.
    QCOMPARE(::shutdown(int(connection.socket().socketDescriptor()), SHUT_WR), 0);
    RawReply reply = connection.readReply();
    // For the two-request row, the echo reply comes first and is read off before the version reply
    // is checked.
    if (target.contains("seq=1")) {
        QCOMPARE(json(reply).value("command").toString(), QStringLiteral("echo"));
        reply = connection.readReply();
    }
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, 200);
    QCOMPARE(json(reply).value("command").toString(), command);
    QCOMPARE(json(reply).value("result"), QJsonValue(true));
    QVERIFY(connection.waitClosed());
    // Reads the stored setting to prove the command really ran, not only that a reply was sent.
    if (command == QStringLiteral("setsettings"))
        QCOMPARE(context->settings()->getRecordLabels(), QStringLiteral("halfclose"));
}

namespace {

// A failed QCOMPARE returns from this helper only, and the calling test continues.
void shutSendingSide(RawHttpConnection& connection)
{
    QCOMPARE(::shutdown(int(connection.socket().socketDescriptor()), SHUT_WR), 0);
}

// The event loop turns a few times: the server reads what came, the end included.
void letTheServerRead()
{
    QTest::qWait(200);
}

} // namespace

// Requests sent in one piece with the end of the client's sending side right
// behind them: each gets its whole reply, in order, then the connection closes.
void TestHttpTransport::pipelinedRequestsBeforeAHalfCloseAreAllAnswered()
{
    // The three requests go into the constructor, so they are written together before the event
    // loop turns. Whether the end of stream arrives with them or later varies between runs, so the
    // case is tried 20 times. Every failure is gathered into one message.
    const QByteArray request = requestBytes("GET", "/version", port());
    QStringList lost;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Sent before the event loop turns, as a client in another process does.
        RawHttpConnection connection(port(), request + request + request);
        shutSendingSide(connection);
        for (int i = 0; i < 3; ++i) {
            const RawReply reply = connection.readReply();
            if (!reply.complete || reply.status != 200 || json(reply).value("command").toString() != "version")
                lost << QStringLiteral("try %1, reply %2: %3").arg(attempt).arg(i).arg(reply.status);
        }
        if (!connection.waitClosed())
            lost << QStringLiteral("try %1 not closed").arg(attempt);
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QStringLiteral(", "))));
}

void TestHttpTransport::replyWrittenAfterAHalfCloseComes_data()
{
    QTest::addColumn<bool>("closeWhileWritten"); // else the end comes with the request
    QTest::newRow("end in the request's packet") << false;
    QTest::newRow("end while the reply is written") << true;
}

// A reply written on a reply writer thread after the command returned comes
// whole to a client that closed its sending side, whenever its end arrives.
void TestHttpTransport::replyWrittenAfterAHalfCloseComes()
{
    QFETCH(bool, closeWhileWritten);
    // The counter is static and grows across tests, so only its change during this test is
    // checked.
    const int cancelledBefore = BlockingText::cancelled;
    const auto reset = qScopeGuard([] { BlockingText::released = false; });
    // When the end rides with the request the timing varies, so that case is tried 10 times. When
    // it comes while the reply is being written, the running counter fixes the order, so one try
    // is enough.
    for (int attempt = 0; attempt < (closeWhileWritten ? 1 : 10); ++attempt) {
        BlockingText::released = !closeWhileWritten;
        RawHttpConnection connection(port(), requestBytes("GET", "/blockingtext?n=7", port()));
        if (closeWhileWritten) {
            // The command is now blocked, so the end of stream arrives while its reply is still
            // pending. It is released only after the server has read that end.
            QTRY_COMPARE(BlockingText::running.load(), 1);
            shutSendingSide(connection);
            letTheServerRead();
            BlockingText::released = true;
        } else {
            shutSendingSide(connection);
        }
        const RawReply reply = connection.readReply();
        QVERIFY2(reply.complete, qPrintable(QStringLiteral("try %1").arg(attempt)));
        QCOMPARE(reply.status, 200);
        QCOMPARE(json(reply).value("text").toString(), QStringLiteral("written"));
        QVERIFY(connection.waitClosed());
    }
    // An unchanged count shows that a half-close never cancels work still running for the client.
    QCOMPARE(BlockingText::cancelled.load(), cancelledBefore);
}

// A long reply on its way out when the client's end arrives (a client that
// reads slowly) is not cut short: the connection closes after its last byte.
void TestHttpTransport::longReplyIsNotCutByAHalfClose()
{
    // Six MiB with varying bytes, large enough that the base64 reply cannot leave in one write, so
    // a lost or reordered chunk would fail the comparison.
    QByteArray data(6 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    QVERIFY(QDir().mkpath(context->dataFolder()));
    writeFile(context->dataFolder() + "long.edf", data);
    RawHttpConnection connection(port());
    // It takes little at a time: the reply waits on the server's side.
    connection.socket().setReadBufferSize(4096);
    connection.write(requestBytes("GET", "/records?action=get&path=long", port()));
    // Waits until the server holds unsent bytes, so the end of stream arrives while the reply is
    // still going out.
    QTRY_VERIFY_WITH_TIMEOUT(server->httpUnsentBytes() > 0, 20000);
    shutSendingSide(connection);
    letTheServerRead();
    // In Qt, a read buffer size of 0 means unlimited, so the client now drains the rest of the
    // reply.
    connection.socket().setReadBufferSize(0);
    const RawReply reply = connection.readReply(30000);
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body.size(), reply.header("Content-Length").toLongLong());
    // The file comes back base64-encoded under files.edf and is decoded before it is compared with
    // what was written.
    const QByteArray edf =
        QByteArray::fromBase64(json(reply).value("files").toObject().value("edf").toString().toLatin1());
    QCOMPARE(edf.size(), data.size());
    QVERIFY(edf == data);
    QVERIFY(connection.waitClosed());
}

// A client gone for good after it closed its sending side (a reset) no
// longer waits for anything: the reply being written for it stops.
void TestHttpTransport::resetAfterAHalfCloseDropsItsWork()
{
    const int cancelledBefore = BlockingText::cancelled;
    BlockingText::released = false;
    // The request goes out at construction and blockingtext blocks because released is false.
    auto connection = std::make_unique<RawHttpConnection>(port(), requestBytes("GET", "/blockingtext?n=8", port()));
    QTRY_COMPARE(BlockingText::running.load(), 1);
    shutSendingSide(*connection);
    letTheServerRead();
    // Closed with a reset (as a client killed with replies unread).
    const linger abortive{1, 0};
    // Set on the native descriptor before the socket is closed, because the option only affects
    // the close that follows.
    QCOMPARE(::setsockopt(int(connection->socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                          sizeof abortive),
             0);
    // Destroying the connection closes the socket, which sends the reset armed above.
    connection.reset();
    // Exactly one cancellation is expected, and nothing may still be running. The server must then
    // still answer a new request.
    QTRY_COMPARE_WITH_TIMEOUT(BlockingText::cancelled.load(), cancelledBefore + 1, 10000);
    QTRY_COMPARE(BlockingText::running.load(), 0);
    QCOMPARE(json(rawGet(port(), "/version")).value("result"), QJsonValue(true));
}

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_httptransport.moc"
