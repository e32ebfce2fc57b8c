// A real browser (Debian's chromium, driven by browser/crosssite.mjs) on a
// page served from another local port: whatever the page makes it send to the
// command API, no command runs. Skipped when node, chromium or the web
// folder's packages are missing.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "testcommands.h"
#include "virtualdevicessettings.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

QStringList refusals;
QtMessageHandler previousHandler = nullptr;

void noteRefusals(QtMsgType type, const QMessageLogContext& where, const QString& message)
{
    if (message.startsWith(QLatin1String("Command API refused")))
        refusals << message;
    else if (previousHandler)
        previousHandler(type, where, message);
}

// Every way a page has to make the browser send a request without asking
// the server first; `api` is the command API's address.
QByteArray attackPage(const QByteArray& api)
{
    QByteArray page = R"(<!doctype html><html><head><title>attack</title>
<link rel="stylesheet" href="API/wait?ms=0&seq=link">
</head><body>
<img src="API/wait?ms=0&seq=img">
<img src="API/setsettings?key=GeneratorChannelNames&type=virtualdevices&value=Taken">
<iframe src="API/wait?ms=0&seq=frame"></iframe>
<iframe name="getTarget"></iframe><iframe name="postTarget"></iframe>
<form id="get" method="get" action="API/wait" target="getTarget">
  <input name="ms" value="0"><input name="seq" value="formget"></form>
<form id="post" method="post" action="API/wait?ms=0&seq=formpost" target="postTarget">
  <input name="x" value="1"></form>
<script>
const api = 'API';
function script(src) {
  return new Promise((done) => {
    const e = document.createElement('script');
    e.src = src;
    e.onload = e.onerror = done;
    document.head.appendChild(e);
  });
}
addEventListener('load', async () => {
  document.getElementById('get').submit();
  document.getElementById('post').submit();
  await Promise.all([
    script(api + '/wait?ms=0&seq=script'),
    fetch(api + '/wait?ms=0&seq=fetchget', { mode: 'no-cors' }).catch(() => {}),
    fetch(api + '/wait?ms=0&seq=fetchpost', { mode: 'no-cors', method: 'POST', body: 'x' }).catch(() => {}),
  ]);
  // The forms' navigations take their own time.
  await new Promise((done) => setTimeout(done, 2000));
  document.title = 'done';
});
</script></body></html>
)";
    page.replace("API", api);
    return page;
}

// Serves `page` for every request: the other site.
class PageServer : public QTcpServer
{
public:
    explicit PageServer(QByteArray page)
        : m_page(std::move(page))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_requests[socket] += socket->readAll();
                    if (!m_requests[socket].contains("\r\n\r\n"))
                        return;
                    m_requests.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(m_page.size()) + "\r\nConnection: close\r\n\r\n" + m_page);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_page;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

} // namespace

class TestCrossSiteBrowser : public QObject
{
    Q_OBJECT
private slots:
    void pageOfAnotherPortRunsNoCommand();
};

void TestCrossSiteBrowser::pageOfAnotherPortRunsNoCommand()
{
#if defined(__SANITIZE_THREAD__)
    // QProcess starts node through clone(CLONE_VM | CLONE_VFORK), which the
    // checker does not intercept: the child runs in this process's memory and
    // leaves the checker's record of this thread unreliable (hand-overs it
    // saw are then reported as races).
    QSKIP("not under ThreadSanitizer: it cannot follow QProcess's start of the browser's runner");
#endif
    const QString script = QFINDTESTDATA("browser/crosssite.mjs");
    const QString web = QDir(QFileInfo(script).absolutePath() + "/../../../web").canonicalPath();
    if (script.isEmpty() || QStandardPaths::findExecutable("node").isEmpty() || !QFile::exists("/usr/bin/chromium") ||
        !QDir(web + "/node_modules/playwright-core").exists())
        QSKIP("node, chromium or web/node_modules/playwright-core missing (scripts/deps.sh installs them)");

    FakeApplicationContext context(1, false);
    QVERIFY(context.isValid());
    KelvoraDataServer server(&context, 0, 0, QString());
    addTestCommands(server, &context);
    QVERIFY(server.start());
    context.setHttpPort(server.portHTTP());
    const QString channels = context.virtualDevicesSettings()->getGeneratorChannelNames();

    PageServer other(attackPage("http://127.0.0.1:" + QByteArray::number(server.portHTTP())));
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));

    Wait::log.clear();
    refusals.clear();
    previousHandler = qInstallMessageHandler(noteRefusals);
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KV_WEB_DIR", web);
    environment.insert("KV_ATTACK_PAGE", QStringLiteral("http://127.0.0.1:%1/").arg(other.serverPort()));
    node.setProcessEnvironment(environment);
    node.setProcessChannelMode(QProcess::ForwardedChannels);
    node.start("node", {script});
    // The servers live on this thread: the event loop runs while the browser works.
    QTRY_VERIFY_WITH_TIMEOUT(node.state() == QProcess::NotRunning, 120000);
    qInstallMessageHandler(previousHandler);

    QCOMPARE(node.exitStatus(), QProcess::NormalExit);
    QCOMPARE(node.exitCode(), 0);
    QVERIFY2(Wait::log.isEmpty(), qPrintable(Wait::log.join(", ")));
    QCOMPARE(context.virtualDevicesSettings()->getGeneratorChannelNames(), channels);
    // The browser did send them all (two images, style sheet, frame, two
    // forms, script, two fetches): each one was refused, none went unseen.
    QVERIFY2(refusals.size() >= 9, qPrintable(refusals.join('\n')));
}

QTEST_GUILESS_MAIN(TestCrossSiteBrowser)
#include "tst_crosssitebrowser.moc"
