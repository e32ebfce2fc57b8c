#include "backend.h"
#include "fakecloudservice.h"
#include "kelvoraappcommon.h"
#include "windowharness.h"
#include "zipdownloadextractor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <memory>

#include <csignal>

namespace {

// Generous: a web engine starting on a loaded machine under the sanitizers.
constexpr int LoadTimeoutMs = 120000;

QString nastyReply()
{
    return QStringLiteral("ECHO:{\"a\":\"q\\\"uote\",\"b\":\"back\\\\slash\"} 'single' \" \\ ") + QChar(0x2028)
        + QStringLiteral(" para") + QChar(0x2029) + QStringLiteral("\nline\r\n</script><script>x()</script> \\u0041 ${x} `end`");
}

// A page script that asks twice for "echo" and sends back every ECHO reply
// it receives, as "report?" + the reply.
const char* BridgeTestScript = R"(<script>
(function () {
  window._messages.push('echo');
  window._messages.push('echo');
  window.addEventListener('message', function (e) {
    if (e.origin !== location.origin || typeof e.data !== 'string') return;
    if (e.data.indexOf('kelvoraMsg?') !== 0) return;
    var reply = e.data.substring('kelvoraMsg?'.length);
    if (reply.indexOf('ECHO:') === 0) window._messages.push('report?' + reply);
  });
})();
</script>
)";

// The platform page: it queues commands the platform may and may not run,
// a script for itself, and reports every reply as a "version" command.
const char* PlatformPage = R"(<!doctype html><html><head><title>Platform</title><script>
var queue = ['close', 'setsettings?key=LPF&value=1', 'records?action=delete&path=x', 'bci',
             'vexaCommandwindow.vexaRan = "yes"; queue.push("version?vexa=" + window.vexaRan);'];
window.grabMessages = function () { var out = queue; queue = []; return JSON.stringify(out); };
window.kelvora = { parseMessage: function (data) {
  if (data === '' || data.indexOf('"command":"version"') >= 0) return;
  queue.push('version?got=' + encodeURIComponent(data));
} };
</script></head><body style="background:#234"><h1 style="color:white">Platform</h1></body></html>)";

// A page that is not where the local view belongs, offering a command at
// every poll and counting the polls in its title.
const char* StrangerPage = R"(<!doctype html><html><head><title>polled 0</title><script>
var polls = 0;
window._messages = [];
window.grabMessages = function () { polls++; document.title = 'polled ' + polls; return '["bci-from-stranger"]'; };
window.kelvora = { parseMessage: function () {} };
</script></head><body>stranger</body></html>)";

int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

bool isVisible(QObject* object)
{
    return object && object->property("visible").toBool();
}

// The view's tab is the one on screen: the view lies on top, opaque.
bool isShown(QObject* view)
{
    return view && view->property("shown").toBool() && view->property("opacity").toReal() == 1.0;
}

QString text(QObject* object)
{
    return object ? object->property("text").toString() : QString();
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_cloud.start());
        m_cloud.setReply(FakeCloudService::PlatformPath, FakeCloudService::Reply::raw(PlatformPage, "text/html"));
        m_cloud.setReply("/stranger", FakeCloudService::Reply::raw(StrangerPage, "text/html"));

        // The front end as updateHttp installs it from the shipped zip.
        QVERIFY(m_web.isValid());
        m_frontEnd = m_web.path() + "/http";
        ZipDownloadExtractor installer(QString(), m_frontEnd, QString(), KelvoraAppCommon::shippedZipPath(),
                                       KelvoraAppCommon::frontEndFoldersToClear(),
                                       KelvoraAppCommon::frontEndFilesToRemove());
        QVERIFY(installer.run(QString()));
        QFile index(m_frontEnd + "/index.html");
        QVERIFY(index.open(QIODevice::ReadOnly));
        m_index = index.readAll();
        QVERIFY(m_index.contains("grabMessages"));

        m_artifacts = qEnvironmentVariable("KV_TEST_ARTIFACTS", QDir::currentPath() + "/artifacts");
        QDir().mkpath(m_artifacts);
    }

    void cleanup()
    {
        m_harness.reset();
        // Let the web engine drop what the window left behind.
        QTest::qWait(200);
    }

    void splashGivesWayToTheLocalView()
    {
        startWindow(bridgeTestPage());
        QObject* splash = m_harness->item("splash");
        QObject* loadingText = m_harness->item("loadingText");
        QVERIFY(isVisible(splash));
        QCOMPARE(text(loadingText), QStringLiteral("Loading..."));
        QVERIFY(QTest::qWaitForWindowExposed(m_harness->window()));
        BackEnd::broadcastLoadingMessage("Updating UI (25%)");
        QCOMPARE(text(loadingText), QStringLiteral("Updating UI (25%)"));
        saveScreenshot("window-splash.png");

        m_harness->openViews();
        QCOMPARE(text(loadingText), QStringLiteral("Loading UI"));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->localView() != nullptr, LoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(splash), LoadTimeoutMs);
        QVERIFY(isShown(m_harness->localView()));
        QVERIFY(!isShown(m_harness->platformView()));
        QCOMPARE(m_harness->item("loader")->property("state").toString(), QString());

        // A second signal does not open the views again.
        QObject* local = m_harness->localView();
        m_harness->openViews();
        QTest::qWait(1500);
        QCOMPARE(m_harness->localView(), local);
    }

    // The test page asks twice; each reply reaches its parseMessage exactly
    // as the command API gave it, which the page proves by sending it back.
    void bridgeReplyArrivesUnchanged()
    {
        startWindow(bridgeTestPage());
        m_harness->setReplier([](const QString& message) {
            return message == QLatin1String("echo") ? nastyReply() : QString();
        });
        m_harness->openViews();
        const QString expected = QStringLiteral("report?") + nastyReply();
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->messages().count(expected) == 2, LoadTimeoutMs);
        QCOMPARE(m_harness->messages().count("echo"), 2);
        for (const QString& m : m_harness->messages())
            QVERIFY2(m == "echo" || m == expected || m.startsWith("bci") || m.startsWith("version?"), qPrintable(m));
    }

    // The platform page reaches only the commands it needs; its refused
    // commands never reach the API, its own scripts run in it, and the swipe
    // messages switch the tabs.
    void platformPageReachesOnlyItsCommands()
    {
        startWindow(bridgeTestPage());
        m_harness->openViews();
        auto got = [this](const QString& prefix) {
            QStringList out;
            for (const QString& m : m_harness->messages()) {
                if (m.startsWith(prefix))
                    out << QUrl::fromPercentEncoding(m.mid(prefix.size()).toUtf8());
            }
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(got("version?got=").size() == 4, LoadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(got("version?vexa="), QStringList{"yes"}, LoadTimeoutMs);

        const QStringList replies = got("version?got=");
        int refusals = 0;
        for (const QString& r : replies)
            refusals += r.contains("not available to the platform page") ? 1 : 0;
        QCOMPARE(refusals, 3);
        QVERIFY(replies.contains(R"({"command":"bci","result":true})"));
        for (const QString& m : m_harness->messages()) {
            QVERIFY2(!m.startsWith("close") && !m.startsWith("setsettings") && !m.startsWith("records"),
                     qPrintable(m));
        }

        // The local page may load after the platform page: its swipe goes once it runs.
        QTRY_VERIFY_WITH_TIMEOUT(localPageTalks(), LoadTimeoutMs);
        QVERIFY(WindowHarness::runScript(m_harness->localView(), "window._messages.push('swipeLeft')"));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(m_harness->platformView()), LoadTimeoutMs);
        QVERIFY(!isShown(m_harness->localView()));
        QCOMPARE(m_harness->root()->property("tabIndex").toInt(), 1);
        saveScreenshot("window-platform.png");
        QVERIFY(WindowHarness::runScript(m_harness->platformView(), "queue.push('swipeRight')"));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(m_harness->localView()), LoadTimeoutMs);
        QVERIFY(!isShown(m_harness->platformView()));
    }

    // A view that left its origin gets no say: the stranger page is polled
    // but its commands never run.
    void pageOnAnotherOriginIsNotHeard()
    {
        startWindow(bridgeTestPage());
        m_harness->openViews();
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(m_harness->item("splash")), LoadTimeoutMs);
        QObject* local = m_harness->localView();
        local->setProperty("url", QUrl(m_cloud.baseUrl() + "/stranger"));
        auto polls = [local] {
            const QString title = local->property("title").toString();
            return title.startsWith("polled ") ? title.mid(7).toInt() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(polls() >= 5, LoadTimeoutMs);
        QVERIFY(!m_harness->messages().contains("bci-from-stranger"));
    }

    void failedPlatformPageShowsNoConnection()
    {
        startWindow(bridgeTestPage(), QStringLiteral("http://127.0.0.1:%1/app").arg(closedPort()));
        m_harness->openViews();
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(m_harness->item("splash")), LoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness->root()->property("webViewVexaGood").toBool(), LoadTimeoutMs);
        QObject* noConnection = m_harness->item("noConnection");
        QVERIFY(!isVisible(noConnection));

        // The local page may load after the platform page: its swipe goes once it runs.
        QTRY_VERIFY_WITH_TIMEOUT(localPageTalks(), LoadTimeoutMs);
        QVERIFY(WindowHarness::runScript(m_harness->localView(), "window._messages.push('swipeLeft')"));
        QTRY_VERIFY_WITH_TIMEOUT(isVisible(noConnection), LoadTimeoutMs);
        QVERIFY(!isShown(m_harness->platformView()));
        saveScreenshot("window-no-connection.png");
        QMetaObject::invokeMethod(m_harness->item("returnButton"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(noConnection), LoadTimeoutMs);
        QVERIFY(isShown(m_harness->localView()));
    }

    void failedLocalViewIsReported_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing answers on the port") << false << "ERR_CONNECTION_REFUSED";
        QTest::newRow("no front end installed") << true << "404";
    }

    // The local view does not load: the window says so instead of spinning
    // forever.
    void failedLocalViewIsReported()
    {
        QFETCH(bool, listening);
        QFETCH(QString, error);
        QTemporaryDir empty;
        WindowHarness::Options options;
        options.webFolder = empty.path();
        options.serverPort = listening ? 0 : closedPort();
        options.platformAddress = m_cloud.baseUrl() + FakeCloudService::PlatformPath;
        m_harness = std::make_unique<WindowHarness>();
        QVERIFY2(m_harness->start(options), qPrintable(m_harness->error()));
        m_harness->openViews();
        QObject* loadingText = m_harness->item("loadingText");
        QTRY_VERIFY_WITH_TIMEOUT(text(loadingText).contains("could not be loaded"), LoadTimeoutMs);
        QVERIFY(isVisible(m_harness->item("splash")));
        QVERIFY(!isVisible(m_harness->item("loader")));
        const int port = listening ? m_harness->server()->port() : options.serverPort;
        QVERIFY2(text(loadingText).contains(QString::number(port)), qPrintable(text(loadingText)));
        QVERIFY2(text(loadingText).contains(error), qPrintable(text(loadingText)));
        // A later loading message does not hide the failure.
        BackEnd::broadcastLoadingMessage("Loading UI");
        QVERIFY(text(loadingText).contains("could not be loaded"));
        if (!listening)
            saveScreenshot("window-local-failed.png");
    }

    void pageProcessEndIsSurvived_data()
    {
        QTest::addColumn<QStringList>("views");
        QTest::addColumn<int>("tabWhileGone"); // -1: no tab switch while the process is gone
        QTest::newRow("local view") << QStringList{"myWebView"} << -1;
        QTest::newRow("platform view") << QStringList{"myWebViewVexa"} << -1;
        QTest::newRow("both, tabs switched while each is gone")
            << QStringList{"myWebViewVexa", "myWebView"} << 1;
    }

    // The page process behind a view ends (killed here, as the system's
    // out-of-memory killer would): the window stays, says so, reloads that
    // view, and its page talks through the bridge again. Switching tabs
    // while a page is gone waits for the page.
    void pageProcessEndIsSurvived()
    {
        QFETCH(QStringList, views);
        QFETCH(int, tabWhileGone);
        startWindow(bridgeTestPage());
        m_harness->openViews();
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(m_harness->item("splash")), LoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->platformView()
                                     && m_harness->platformView()->property("title").toString() == "Platform",
                                 LoadTimeoutMs);
        auto heard = [this](const QString& objectName) {
            const QString mark = objectName == "myWebView" ? "echo" : "version?got=";
            int n = 0;
            for (const QString& m : m_harness->messages())
                n += m.startsWith(mark) ? 1 : 0;
            return n;
        };
        for (const QString& name : views)
            QTRY_VERIFY_WITH_TIMEOUT(heard(name) > 0, LoadTimeoutMs);

        int tab = tabWhileGone;
        for (const QString& name : views) {
            QObject* view = m_harness->item(name);
            QVERIFY(view);
            const qint64 pid = view->property("renderProcessPid").toLongLong();
            QVERIFY2(pid > 0, qPrintable(name));
            const int before = heard(name);
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("page process of " + name + " ended .*reloading the page"));
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(view->property("renderGone").toBool(), LoadTimeoutMs);
            if (tab >= 0) {
                QMetaObject::invokeMethod(m_harness->root(), "showTab", Q_ARG(QVariant, tab));
                tab = 1 - tab;
            }
            // A new process, the page loaded in it, and the bridge at work.
            QTRY_VERIFY_WITH_TIMEOUT(!view->property("renderGone").toBool(), LoadTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(view->property("renderProcessPid").toLongLong() > 0
                                         && view->property("renderProcessPid").toLongLong() != pid,
                                     LoadTimeoutMs);
            QTRY_VERIFY2_WITH_TIMEOUT(heard(name) > before, qPrintable(name), LoadTimeoutMs);
            // Never made invisible (see the window).
            QVERIFY(isVisible(view));
        }
        QVERIFY(m_harness->window()->isVisible());
        if (tabWhileGone >= 0) {
            // The last switch asked for the local tab.
            QCOMPARE(m_harness->root()->property("tabIndex").toInt(), 1 - tab);
            QCOMPARE(isShown(m_harness->platformView()), 1 - tab == 1);
            QCOMPARE(isShown(m_harness->localView()), 1 - tab == 0);
        }
        saveScreenshot("window-after-page-process-end.png");
    }

    // A page process that ends again soon after its reload: the view waits
    // before reloading (1 s, then 2 s, ...) instead of reloading in a loop,
    // and the page still comes back.
    void pageProcessEndingAgainWaitsBeforeReloading()
    {
        startWindow(bridgeTestPage());
        m_harness->openViews();
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(m_harness->item("splash")), LoadTimeoutMs);
        QObject* view = m_harness->localView();
        QVERIFY(view);
        const QStringList expected{"reloading the page$", "reloading the page in 1 s$", "reloading the page in 2 s$"};
        for (const QString& tail : expected) {
            QTRY_VERIFY_WITH_TIMEOUT(!view->property("renderGone").toBool()
                                         && view->property("renderProcessPid").toLongLong() > 0,
                                     LoadTimeoutMs);
            const qint64 pid = view->property("renderProcessPid").toLongLong();
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("page process of myWebView ended .*" + tail));
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(view->property("renderGone").toBool(), LoadTimeoutMs);
            if (tail.contains(" in 2 s")) {
                // Still waiting well inside the pause (the longer one leaves
                // room for a slow machine).
                QTest::qWait(300);
                QVERIFY(view->property("renderGone").toBool());
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(!view->property("renderGone").toBool(), LoadTimeoutMs);
        QVERIFY(m_harness->window()->isVisible());
    }

    // The window with the real front end, for a person to look at.
    void screenshotOfTheFrontEnd()
    {
        startWindow(QByteArray());
        m_harness->openViews();
        QTRY_VERIFY_WITH_TIMEOUT(!isVisible(m_harness->item("splash")), LoadTimeoutMs);
        // The front end draws after its scripts ran: wait for a title.
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness->localView()->property("title").toString().isEmpty(), LoadTimeoutMs);
        QTest::qWait(1500); // a fuller picture for the person
        // Not a blank window: the page draws something of several colours.
        QImage shot;
        QSet<QRgb> colours;
        const auto drawn = [&] {
            shot = saveScreenshot("window-front-end.png");
            colours.clear();
            for (int y = 0; y < shot.height(); y += 7) {
                for (int x = 0; x < shot.width(); x += 7)
                    colours.insert(shot.pixel(x, y));
            }
            return colours.size() > 3;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(drawn(), qPrintable(QString::number(colours.size())), LoadTimeoutMs);
        QCOMPARE(shot.size(), m_harness->window()->size() * m_harness->window()->devicePixelRatio());
    }

private:
    // The bridge test page has sent its two "echo": its script and its
    // bridge run.
    bool localPageTalks() const { return m_harness->messages().count(QStringLiteral("echo")) >= 2; }

    QByteArray bridgeTestPage() const
    {
        static const QRegularExpression bundle(R"(<script type="module"[^>]*>\s*</script>)");
        QString text = QString::fromUtf8(m_index);
        text.remove(bundle);
        text.replace("</head>", QString::fromUtf8(BridgeTestScript) + "</head>");
        return text.toUtf8();
    }

    // An empty page: the installed front end as it is.
    void startWindow(const QByteArray& page, const QString& platform = QString())
    {
        WindowHarness::Options options;
        options.webFolder = m_frontEnd;
        options.platformAddress = platform.isEmpty() ? m_cloud.baseUrl() + FakeCloudService::PlatformPath : platform;
        m_harness = std::make_unique<WindowHarness>();
        QVERIFY2(m_harness->start(options), qPrintable(m_harness->error()));
        if (!page.isEmpty())
            m_harness->server()->setPage("/", page);
    }

    QImage saveScreenshot(const QString& name)
    {
        QQuickWindow* window = m_harness->window();
        const QImage shot = window ? window->grabWindow() : QImage();
        if (!shot.isNull())
            shot.save(m_artifacts + "/" + name);
        return shot;
    }

    FakeCloudService m_cloud;
    QTemporaryDir m_web;
    QString m_frontEnd;
    QByteArray m_index;
    QString m_artifacts;
    std::unique_ptr<WindowHarness> m_harness;
};

int main(int argc, char** argv)
{
    // Never the real home: the web engine keeps its profile there.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    // Without a session bus the window's accessibility bridge waits for one
    // forever (Xvfb has none): point it at an address that fails at once.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvora-no-session-bus");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName("Kelvora");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
