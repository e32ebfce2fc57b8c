#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"
#include "screengrab.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

// How long the script listens: long enough that many takes of both its
// readers and of the page interleave.
constexpr int ListenSeconds = 60;

// True once the window's traces move: its page is taking the samples.
bool tracesMove(QString* why)
{
    int changed = 0;
    if (waitForMovingTraces(180000, 1, &changed))
        return true;
    *why = QStringLiteral("%1 pixels changed").arg(changed);
    return false;
}

} // namespace

// The real program with its window and page under Xvfb, and a Python
// WebSocket script beside it: the page takes the live samples every 30 ms
// through its bridge, and the script still receives all of them.
class TestE2eReaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_cloud.start()); }

    void scriptBesideTheWindowGetsEverySample()
    {
        KelvoraProcess run;
        QVERIFY(run.writeSettings([this](KelvoraSettings& s) {
            s.setDeviceDebug(true); // the virtual devices
            s.setTessarineServer(m_cloud.baseUrl() + "/app");
        }));
        run.start({}, m_cloud.baseUrl());
        QVERIFY2(run.waitForPorts(), qPrintable(run.outputTail()));
        const QString failure = run.startGenerator();
        QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + run.outputTail()));
        QString why;
        QVERIFY2(tracesMove(&why), qPrintable(why + "\n" + run.outputTail()));

        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(KV_SOURCE_DIR "/tests/e2e/grab_beside_window.py"),
                      QString::number(run.webSocketPort()), QString::number(ListenSeconds)});
        QVERIFY(script.waitForStarted());
        QVERIFY(script.waitForFinished((ListenSeconds + 60) * 1000));
        const QString report = QString::fromUtf8(script.readAll());
        qInfo().noquote() << report.trimmed();
        QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
                 qPrintable(report + "\n" + run.outputTail()));
        // The page kept taking meanwhile.
        QVERIFY2(tracesMove(&why), qPrintable(why + "\n" + run.outputTail()));

        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitCode(), 0);
    }

private:
    FakeCloudService m_cloud;
};

QTEST_MAIN(TestE2eReaders)
#include "tst_e2e_readers.moc"
