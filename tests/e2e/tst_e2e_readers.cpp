#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <csignal>

namespace {

// How long the script listens. The minute: long enough that a
// block or two at either end stay well inside the 1 % allowed.
constexpr int ListenSeconds = 60;

QImage grabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

int changedPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            changed += lineA[x] != lineB[x] ? 1 : 0;
    }
    return changed;
}

// True once the window's traces move: its page is taking the samples.
bool tracesMove(QString* why)
{
    // More pixels than the splash screen's spinner and texts could change.
    constexpr int MovingPixels = 5000;
    QImage before = grabScreen();
    int changed = 0;
    QDeadlineTimer deadline(180000);
    while (!deadline.hasExpired()) {
        QTest::qWait(500);
        const QImage after = grabScreen();
        changed = changedPixels(before, after);
        before = after;
        if (changed > MovingPixels)
            return true;
    }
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
