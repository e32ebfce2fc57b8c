/*
 * Tests HttpHelper's query parsing, GET and POST helpers, transfer timeout, progress signal and
 * certificate handling against a LocalServer bound to a free local port. The plain HTTP server is
 * made once in initTestCase and shared by all tests, while cleanup restores the transfer timeout
 * after each test. Each request is gathered in a per-socket buffer until whole; its body and
 * Content-Type are kept for /echo, and the reply closes the connection. Failures show up as empty
 * byte arrays or null JSON documents, and captured log text is checked for what it must omit.
 */
#include "httphelper.h"

#include <QJsonObject>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Collects every Qt message while captureHandler is installed; cleared before use.
QStringList g_messages;
void captureHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    g_messages << msg;
}

// A small HTTP/1.1 server on 127.0.0.1 that answers by path. It lives on the
// test's thread and is served by HttpHelper's own nested event loop.
class LocalServer : public QObject
{
public:
    QTcpServer* server;
    QByteArray lastBody;
    QByteArray lastContentType;
    // Counts /stall requests received, so a test can confirm a timed-out request reached the
    // server.
    int stalled = 0;

    // Takes ownership of the server through setParent, so deleting LocalServer deletes it; works
    // for both QTcpServer and QSslServer.
    explicit LocalServer(QTcpServer* s) : server(s)
    {
        server->setParent(this);
        // Each accepted socket gets its own readyRead handler; the loop takes every pending
        // connection at once.
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
        });
    }

    // Port 0 lets the system pick a free port, which base reads back through serverPort.
    bool listen() { return server->listen(QHostAddress::LocalHost, 0); }
    QString base(const QString& scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server->serverPort());
    }

private:
    // Bytes received so far per socket, kept until a whole request has arrived.
    QHash<QTcpSocket*, QByteArray> buffers;

    void onRead(QTcpSocket* socket)
    {
        QByteArray& buf = buffers[socket];
        buf += socket->readAll();
        // A request is handled only once the blank line ending the headers and the full
        // Content-Length body are present; earlier calls return and wait for more data.
        const qsizetype headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> headerLines = buf.left(headerEnd).split('\n');
        qsizetype contentLength = 0;
        QByteArray contentType;
        for (const QByteArray& l : headerLines) {
            const QByteArray line = l.trimmed();
            // 15 and 13 are the lengths of "content-length:" and "content-type:"; lowering the
            // case lets header names match in any case.
            if (line.toLower().startsWith("content-length:"))
                contentLength = line.mid(15).trimmed().toLongLong();
            if (line.toLower().startsWith("content-type:"))
                contentType = line.mid(13).trimmed();
        }
        // Example: headers ending at offset 100 with Content-Length 5 need 109 bytes: 100, plus 4
        // for CR LF CR LF, plus 5.
        if (buf.size() < headerEnd + 4 + contentLength)
            return;
        const QList<QByteArray> requestLine = headerLines.first().trimmed().split(' ');
        // The second word of the request line, "/json" in "GET /json HTTP/1.1". A query string
        // stays attached, so "/missing?token=..." still falls to 404.
        const QByteArray path = requestLine.value(1);
        lastBody = buf.mid(headerEnd + 4, contentLength);
        lastContentType = contentType;
        // The buffer is dropped once used, so the socket's next bytes start a fresh request.
        buffers.remove(socket);

        if (path == "/stall") {
            ++stalled;
            return; // never answers
        }
        QByteArray status = "200 OK", type = "application/json", body;
        if (path == "/json") {
            body = R"({"a":1,"b":"x"})";
        } else if (path == "/html") {
            type = "text/html";
            body = "<html><body>hello</body></html>";
        } else if (path == "/big") {
            type = "application/octet-stream";
            body = QByteArray(200000, 'z');
        } else if (path == "/echo") {
            // /echo returns the request's Content-Type and body as JSON, letting POST tests
            // inspect exactly what was sent.
            body = QJsonDocument(QJsonObject{{"contentType", QString::fromLatin1(lastContentType)},
                                             {"body", QString::fromLatin1(lastBody)}})
                       .toJson(QJsonDocument::Compact);
        } else {
            status = "404 Not Found";
            type = "text/plain";
            body = "not here";
        }
        // Content-Length and Connection: close mark the reply as complete; the socket is then
        // closed.
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
};

} // namespace

class TestHttpHelper : public QObject
{
    Q_OBJECT

    LocalServer* http = nullptr;

private slots:
    void initTestCase()
    {
        // Test mode sends standard paths to test locations instead of the user's own.
        QStandardPaths::setTestModeEnabled(true);
        http = new LocalServer(new QTcpServer);
        QVERIFY(http->listen());
    }
    void cleanupTestCase() { delete http; }
    // stalledReplyTimesOut lowers the timeout; restoring it here keeps later tests from inheriting
    // 300 ms.
    void cleanup() { HttpHelper::setTransferTimeout(HttpHelper::DefaultTransferTimeoutMs); }

    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("no question mark") << "/listDevices" << QVariantMap{};
        QTest::newRow("later key wins, decoding") << "/x?a=1&b=x%20y&a=2" << QVariantMap{{"a", "2"}, {"b", "x y"}};
        QTest::newRow("equals in value") << "?c=d=e" << QVariantMap{{"c", "d=e"}};
        QTest::newRow("flag without value") << "?flag" << QVariantMap{{"flag", ""}};
        // Items with an empty key are skipped, as are the empty pieces between or after '&'.
        QTest::newRow("empty key and empty items") << "?=v&&k=1&" << QVariantMap{{"k", "1"}};
        // Keys are trimmed but values keep their blanks, and '+' is not turned into a space.
        QTest::newRow("key trimmed, value kept, plus kept")
            << "? k = v +1" << QVariantMap{{"k", " v +1"}};
        // Decoding comes after trimming, so a %20 in a key survives.
        QTest::newRow("encoded blanks are not trimmed") << "?%20k=1" << QVariantMap{{" k", "1"}};
        QTest::newRow("utf-8") << "?name=%D1%91%D0%B6" << QVariantMap{{"name", QStringLiteral("ёж")}};
        // A '#' ends the query, while an encoded %23 is plain data.
        QTest::newRow("fragment ends the query") << "/p?a=1&b=2#frag&c=3" << QVariantMap{{"a", "1"}, {"b", "2"}};
        QTest::newRow("question mark inside the fragment") << "/p#x?a=1" << QVariantMap{};
        QTest::newRow("encoded hash is data") << "?a=x%23y" << QVariantMap{{"a", "x#y"}};
    }
    void parseUrl()
    {
        QFETCH(QString, url);
        QFETCH(QVariantMap, expected);
        QMap<QString, QString> want;
        // QTest columns hold QVariantMap. It is turned into the QMap<QString, QString> that
        // parseUrl returns; QMap sorts its keys, so insertion order does not affect the
        // comparison.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
            want.insert(it.key(), it.value().toString());
        QCOMPARE(HttpHelper::parseUrl(url), want);
    }

    void getJsonAndFailures()
    {
        const QJsonDocument doc = HttpHelper::getJson(http->base() + "/json");
        QVERIFY(doc.isObject());
        QCOMPARE(doc.object().value("b").toString(), QStringLiteral("x"));

        // getJson gives a null document for a body that is not JSON, while get returns the raw
        // bytes.
        QVERIFY(HttpHelper::getJson(http->base() + "/html").isNull());
        QCOMPARE(HttpHelper::get(http->base() + "/html"), QByteArray("<html><body>hello</body></html>"));
        // An error page is a failure, not data.
        QCOMPARE(HttpHelper::get(http->base() + "/missing"), QByteArray());

        // A refused connection.
        QTcpServer closed;
        // Binding then closing frees a port with nothing listening, so connecting to it fails.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        QCOMPARE(HttpHelper::get(QStringLiteral("http://127.0.0.1:%1/json").arg(port)), QByteArray());

        // Addresses may carry secrets: failures are logged without them.
        g_messages.clear();
        const QtMessageHandler old = qInstallMessageHandler(captureHandler);
        // Both an HTTP error page and a refused connection are logged, and no message may contain
        // the query token.
        QCOMPARE(HttpHelper::get(http->base() + "/missing?token=s3cr3t"), QByteArray());
        QCOMPARE(HttpHelper::get(QStringLiteral("http://127.0.0.1:%1/?token=s3cr3t").arg(port)), QByteArray());
        qInstallMessageHandler(old);
        QVERIFY(!g_messages.isEmpty());
        for (const QString& m : std::as_const(g_messages))
            QVERIFY2(!m.contains("s3cr3t"), qPrintable(m));

        // Only http and https.
        QTemporaryDir dir;
        QFile f(dir.filePath("local.json"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("{\"a\":1}") > 0);
        f.close();
        // The file holds valid JSON, so a null result shows the file scheme is refused, not
        // misread.
        QVERIFY(HttpHelper::getJson(QUrl::fromLocalFile(f.fileName()).toString()).isNull());
    }

    void stalledReplyTimesOut()
    {
        // 300 ms keeps the test short; cleanup restores the default.
        HttpHelper::setTransferTimeout(300);
        QCOMPARE(HttpHelper::get(http->base() + "/stall"), QByteArray());
        // The counter shows the request reached the server, so the empty result comes from the
        // timeout, not a failed connection.
        QCOMPARE(http->stalled, 1);
        // postJson is held to the same timeout.
        QVERIFY(HttpHelper::postJson(http->base() + "/stall", {{"a", 1}}).isNull());
        QCOMPARE(http->stalled, 2);
    }

    void progressIsReported()
    {
        // progress carries the URL, bytes received and bytes total.
        QSignalSpy spy(HttpHelper::Instance(), &HttpHelper::progress);
        const QString url = http->base() + "/big";
        QCOMPARE(HttpHelper::get(url).size(), 200000);
        // Only the last report is checked in detail; how many arrive depends on how the 200000
        // bytes are delivered.
        QVERIFY(spy.size() >= 1);
        QCOMPARE(spy.last().at(0).toString(), url);
        QCOMPARE(spy.last().at(1).toLongLong(), 200000);
        QCOMPARE(spy.last().at(2).toLongLong(), 200000);
    }

    void formAndJsonPost()
    {
        // The values hold '+', a space, '&', '=' and non-ASCII text, the characters a form
        // encoding can get wrong.
        const QMap<QString, QVariant> fields{{"z", "a+b c&d=e"}, {"a", 5}, {"name", QStringLiteral("ёж")}};
        const QJsonDocument reply = HttpHelper::postJson(http->base() + "/echo", fields);
        QVERIFY(reply.isObject());
        QCOMPARE(reply.object().value("contentType").toString(), QStringLiteral("application/x-www-form-urlencoded"));
        const QString body = reply.object().value("body").toString();
        // Keys come out sorted. Non-ASCII text becomes UTF-8 percent escapes, and '+', space, '&'
        // and '=' are all percent-encoded, with space as %20 rather than '+'.
        QCOMPARE(body, QStringLiteral("a=5&name=%D1%91%D0%B6&z=a%2Bb%20c%26d%3De"));
        // What a server decodes from the form is exactly what was sent.
        const QUrlQuery decoded(body);
        // Read as FullyEncoded, then percent-decoded, so '+' stays a plus, as a server would
        // decode it.
        QCOMPARE(QUrl::fromPercentEncoding(decoded.queryItemValue("z", QUrl::FullyEncoded).toUtf8()),
                 QStringLiteral("a+b c&d=e"));

        // An empty field map still posts and gets the echo reply.
        QVERIFY(!HttpHelper::post(http->base() + "/echo", {}).isEmpty());
        QVERIFY(HttpHelper::postJson(http->base() + "/missing", fields).isNull());
    }

    void sslErrorsAreReportedNeverIgnored()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
#ifndef KV_TEST_TLS_DIR
        QSKIP("openssl was not found at build time to make the throw-away certificate");
#else
        // Made at build time: a process started from here, once the network
        // threads run, would be the fork of a threaded process.
        QFile keyFile(QStringLiteral(KV_TEST_TLS_DIR "/key.pem")), certFile(QStringLiteral(KV_TEST_TLS_DIR "/cert.pem"));
        QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));

        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        config.setLocalCertificate(QSslCertificate(certFile.readAll()));
        // Handed to LocalServer below, which becomes its parent and deletes it.
        auto* tls = new QSslServer;
        tls->setSslConfiguration(config);
        LocalServer https(tls);
        QVERIFY(https.listen());

        QString errors;
        // The certificate is self-signed, so the request must fail and describe why in errors.
        QCOMPARE(HttpHelper::get(https.base("https") + "/json", &errors), QByteArray());
        QVERIFY2(!errors.isEmpty(), "the certificate failures must be described");
        // The description may not name the host address.
        QVERIFY2(!errors.contains("127.0.0.1"), qPrintable(errors));
        // getJson, which takes no error string, refuses the same certificate.
        QVERIFY(HttpHelper::getJson(https.base("https") + "/json").isNull());
#endif
    }
};

QTEST_GUILESS_MAIN(TestHttpHelper)
#include "tst_httphelper.moc"
