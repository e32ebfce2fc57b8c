#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"
#include "modeltestenvironment.h"
#include "screengrab.h"
#include "zipbuilder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <csignal>

namespace {

// A front end that drives the page bridge: it sends one command whose name
// holds quotes, a backslash and U+2028, and reports the reply it gets to
// the cloud's "/report" (an image request, which any page may make).
QByteArray bridgePage(const QString& cloud)
{
    return QByteArray(R"(<!doctype html><html><head><meta charset="utf-8"><title>bridge</title><script>
var queue = [JSON.stringify({command: 'Bridge"Quote\\Back\u2028End'})];
window.grabMessages = function () { var out = queue; queue = []; return JSON.stringify(out); };
window.kelvora = { parseMessage: function (data) {
  new Image().src = 'CLOUD/report?reply=' + encodeURIComponent(data);
} };
</script></head><body><h1>bridge</h1></body></html>)")
        .replace("CLOUD", cloud.toUtf8());
}

QString expectedCommand()
{
    return QStringLiteral("bridge\"quote\\back") + QChar(0x2028) + QStringLiteral("end");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Moving traces: two big steps in a row, as the step from the splash screen
// to a still page is only one.
constexpr int MovingSteps = 2;

} // namespace

// The program's window with Qt WebEngine under Xvfb: the front end it
// installs and updates is what the window shows, the page bridge reaches
// the real command API, and live signals move on screen.
class TestE2eWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_cloud.start());
        m_artifacts = qEnvironmentVariable("KV_TEST_ARTIFACTS", QDir::currentPath() + "/artifacts");
        QDir().mkpath(m_artifacts);
    }

    void init()
    {
        m_cloud.clearReplies();
        m_cloud.clearRequests();
    }

    // First start: the shipped front end is installed, then the cloud's
    // update replaces it; the updated page, shown in the window, sends a
    // command through the bridge and gets the reply back unchanged.
    void updatedFrontEndTalksThroughTheBridge()
    {
        m_cloud.queueReply(FakeCloudService::UpdatePath,
                           FakeCloudService::Reply::raw(ZipBuilder()
                                                            .file("version.txt", "100000061")
                                                            .file("index.html", bridgePage(m_cloud.baseUrl()))
                                                            .build(),
                                                        "application/zip"));
        KelvoraProcess run;
        QVERIFY(run.writeSettings([this](KelvoraSettings& s) { s.setTessarineServer(m_cloud.baseUrl() + "/app"); }));
        run.start({}, m_cloud.baseUrl());
        QVERIFY2(run.waitForPorts(), qPrintable(run.outputTail()));

        QTRY_VERIFY2_WITH_TIMEOUT(m_cloud.count("/report") > 0, qPrintable(run.outputTail()), 180000);
        // The update was asked for with the shipped version, installed first.
        QCOMPARE(m_cloud.requests(FakeCloudService::UpdatePath).first().query,
                 QStringLiteral("app=Kelvora&version=100000060"));
        QCOMPARE(readFile(run.frontEndFolder() + "version.txt"), QByteArray("100000061"));

        const QString replyText = m_cloud.requests("/report").first().queryValue("reply");
        const QJsonObject reply = QJsonDocument::fromJson(replyText.toUtf8()).object();
        QVERIFY2(!reply.isEmpty(), qPrintable(replyText));
        QCOMPARE(reply.value("command").toString(), expectedCommand());
        QCOMPARE(reply.value("result").toBool(true), false);
        QVERIFY2(reply.value("error").toString().contains(expectedCommand()), qPrintable(replyText));

        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitCode(), 0);
    }

    // The shipped front end in the window with the generator running:
    // traces move on screen. The picture is kept (docs/window.png comes
    // from it).
    void liveSignalsInTheWindow()
    {
        KelvoraProcess run;
        QVERIFY(run.writeSettings([this](KelvoraSettings& s) {
            s.setDeviceDebug(true);
            s.setTessarineServer(m_cloud.baseUrl() + "/app");
        }));
        run.start({}, m_cloud.baseUrl());
        QVERIFY2(run.waitForPorts(), qPrintable(run.outputTail()));
        const QString failure = run.startGenerator();
        QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + run.outputTail()));

        int changed = 0;
        QVERIFY2(waitForMovingTraces(180000, MovingSteps, &changed),
                 qPrintable(QString("%1 pixels changed\n%2").arg(changed).arg(run.outputTail())));
        // Settle for a picture with a full window of signals.
        QTest::qWait(10000);
        QVERIFY(grabScreen().save(m_artifacts + "/window.png"));

        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitCode(), 0);
    }

    // Each page process of the running program is killed (as the system's
    // out-of-memory killer would) while it records: the program answers
    // throughout, says so and reloads both pages, the traces move again, and
    // the recording ends complete.
    void pageProcessesKilledWhileRecording()
    {
        KelvoraProcess run;
        QVERIFY(run.writeSettings([this](KelvoraSettings& s) {
            s.setDeviceDebug(true);
            s.setTessarineServer(m_cloud.baseUrl() + "/app");
        }));
        run.start({}, m_cloud.baseUrl());
        QVERIFY2(run.waitForPorts(), qPrintable(run.outputTail()));
        const QString failure = run.startGenerator();
        QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + run.outputTail()));
        QCOMPARE(run.call("startrecord", {{"path", "e2e_pages"}}).value("result").toBool(), true);
        // Both pages are up (the platform page was fetched), each with a
        // page process; the engine may also keep a spare one.
        QTRY_VERIFY2_WITH_TIMEOUT(m_cloud.count(FakeCloudService::PlatformPath) > 0
                                      && run.rendererProcesses().size() >= 2,
                                  qPrintable(run.outputTail()), 180000);
        QTest::qWait(3000);

        // Every page process there is, until each view has lost one.
        auto ended = [&run](const QString& view) {
            return run.standardError().contains("page process of " + view + " ended");
        };
        QList<qint64> killed;
        QDeadlineTimer deadline(180000);
        while (!ended("myWebView") || !ended("myWebViewVexa")) {
            QVERIFY2(!deadline.hasExpired(), qPrintable(run.outputTail()));
            for (const qint64 pid : run.rendererProcesses()) {
                if (killed.contains(pid))
                    continue;
                QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
                killed << pid;
                QTest::qWait(500);
                QVERIFY2(run.isRunning(), qPrintable(run.outputTail()));
                QCOMPARE(run.call("version").value("version").toString(), QStringLiteral("1.2.0"));
                QVERIFY(run.call("currentdeviceinfo").value("result").toBool());
            }
            QTest::qWait(500);
        }
        // Each page came back in a new process.
        QTRY_VERIFY2_WITH_TIMEOUT(run.standardError().contains("The page of myWebView is back")
                                      && run.standardError().contains("The page of myWebViewVexa is back"),
                                  qPrintable(run.outputTail()), 180000);
        QTRY_VERIFY_WITH_TIMEOUT(run.rendererProcesses().size() >= 2, 60000);
        for (const qint64 pid : run.rendererProcesses())
            QVERIFY(!killed.contains(pid));

        // The local page draws live signals again (once it has its data
        // connection back).
        QTest::qWait(2000);
        int changed = 0;
        QVERIFY2(waitForMovingTraces(180000, MovingSteps, &changed),
                 qPrintable(QString("%1 pixels changed\n%2").arg(changed).arg(run.outputTail())));
        QVERIFY(grabScreen().save(m_artifacts + "/window-after-page-processes-killed.png"));

        const QString edf = findRecordingFile(run.dataFolder(), "e2e_pages", "edf");
        QVERIFY(!edf.isEmpty());
        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        int records = 0;
        const QString complete = edfCompleteness(edf, &records);
        QVERIFY2(complete.isEmpty(), qPrintable(complete));
        QVERIFY(records >= 2);
        int samples = 0;
        const QString mne = readWithMne(edf, &samples);
        QVERIFY2(mne.isEmpty(), qPrintable(mne));
        QVERIFY(samples > 0);
        const QStringList types = eventLogTypes(findRecordingFile(run.dataFolder(), "e2e_pages", "log"));
        QVERIFY2(types.contains("StopRecord"), qPrintable(types.join(' ')));
    }

private:
    FakeCloudService m_cloud;
    QString m_artifacts;
};

QTEST_MAIN(TestE2eWindow)
#include "tst_e2e_window.moc"
