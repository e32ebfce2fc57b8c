#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"
#include "modeltestenvironment.h"
#include "settingsfilepath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

// The program's life as a user and a service manager see it: refused starts
// (a second copy, a port in use, a bad command line), the ways a run ends
// while it records (the "close" command, SIGTERM, SIGINT, SIGHUP, SIGQUIT),
// each leaving a complete EDF+ file that MNE reads, and a stop in the middle
// of start-up's downloads.
class TestE2eLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_cloud.start());
    }

    void secondCopyIsRefused()
    {
        KelvoraProcess first;
        QVERIFY(first.writeSettings());
        first.start({}, m_cloud.baseUrl());
        QVERIFY2(first.waitForPorts(), qPrintable(first.outputTail()));

        KelvoraProcess second(first.home());
        second.start({}, m_cloud.baseUrl());
        QVERIFY2(second.waitForExit(), qPrintable(second.outputTail()));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.standardError().contains("Cannot start because this app is already running:\nKelvora"),
                 qPrintable(second.outputTail()));
        QVERIFY(!second.standardOutput().contains("Kelvora listening"));

        // The first is undisturbed.
        QCOMPARE(first.call("version").value("version").toString(), QStringLiteral("1.2.0"));
        QVERIFY(first.isRunning());
    }

    void refusedStart_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value"); // "busy": a port something else listens on
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("HTTP port in use") << "--http-port" << "busy" << 1 << "Kelvora cannot start: Command API cannot listen on HTTP port";
        QTest::newRow("WebSocket port in use") << "--ws-port" << "busy" << 1 << "Kelvora cannot start: Command API cannot listen on WebSocket port";
        QTest::newRow("port not a number") << "--http-port" << "63x" << 2 << "--http-port wants a port number";
        QTest::newRow("port out of range") << "--ws-port" << "70000" << 2 << "--ws-port wants a port number";
        QTest::newRow("port missing") << "--ws-port" << "" << 2 << "--ws-port needs a port number";
    }

    void refusedStart()
    {
        QFETCH(QString, option);
        QFETCH(QString, value);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTcpServer other;
        if (value == "busy") {
            QVERIFY(other.listen(QHostAddress::Any, 0));
            value = QString::number(other.serverPort());
        }
        KelvoraProcess run;
        // Everything that would reach outside at start is switched on.
        QVERIFY(run.writeSettings([](KelvoraSettings& s) {
            s.setStartDeviceSearchOnStartup(true);
            s.setCheckForNewVersion(true);
        }));
        m_cloud.clearRequests();
        run.start(value.isEmpty() ? QStringList{option} : QStringList{option, value}, m_cloud.baseUrl());
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), exitCode);
        const QString errors = run.standardError();
        QVERIFY2(errors.contains(message), qPrintable(run.outputTail()));
        if (other.isListening()) {
            QVERIFY2(errors.contains(value), "the message names the port");
            // Told once; nobody was asked anything before.
            QCOMPARE(errors.count("cannot listen on"), 1);
            QCOMPARE(m_cloud.requests().size(), 0);
            QVERIFY2(!errors.contains("DEVICE SEARCH"), qPrintable(run.outputTail()));
        }
        // The program ends cleanly: no thread of it outlives the application object.
        QVERIFY2(!errors.contains("QEventLoop"), qPrintable(run.outputTail()));
        QVERIFY(!run.standardOutput().contains("Kelvora listening"));
    }

    void recordingClosedAtTheEnd_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("close command") << "close";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("SIGHUP (the terminal closed)") << "SIGHUP";
        QTest::newRow("SIGQUIT") << "SIGQUIT";
    }

    void recordingClosedAtTheEnd()
    {
        QFETCH(QString, ending);
        KelvoraProcess run;
        QVERIFY(run.writeSettings([](KelvoraSettings& s) { s.setDeviceDebug(true); }));
        run.start({}, m_cloud.baseUrl());
        QVERIFY2(run.waitForPorts(), qPrintable(run.outputTail()));
        const QString failure = run.startGenerator();
        QVERIFY2(failure.isEmpty(), qPrintable(failure + "\n" + run.outputTail()));

        const QString base = "e2e_" + ending.section(' ', 0, 0).toLower();
        QCOMPARE(run.call("startrecord", {{"path", base}}).value("result").toBool(), true);
        // Two whole records on disk: the recording is under way.
        QString edf;
        int records = 0;
        QTRY_VERIFY_WITH_TIMEOUT((edf = findRecordingFile(run.dataFolder(), base, "edf"), !edf.isEmpty())
                                     && edfCompleteness(edf, &records).isEmpty() && records >= 2,
                                 60000);

        if (ending == "close")
            QCOMPARE(run.call("close", {}, 10000).value("result").toBool(), true); // answered before the end
        else
            run.sendSignal(signalNumber(ending));
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0, qPrintable(run.outputTail()));
        // The instance lock is given back.
        QVERIFY(!QFile::exists(run.localFolder() + "Kelvora.lock"));

        const QString complete = edfCompleteness(edf, &records);
        QVERIFY2(complete.isEmpty(), qPrintable(complete));
        QVERIFY(records >= 2);
        int samples = 0;
        const QString mne = readWithMne(edf, &samples);
        QVERIFY2(mne.isEmpty(), qPrintable(mne));
        QVERIFY(samples > 0);
        // The recording was stopped, not cut off.
        const QStringList types = eventLogTypes(findRecordingFile(run.dataFolder(), base, "log"));
        QVERIFY2(types.contains("StopRecord"), qPrintable(types.join(' ')));
    }

    void stopDuringStartup_data()
    {
        QTest::addColumn<QString>("downloading"); // "front end" or "resources"
        QTest::addColumn<QString>("ending");
        QTest::newRow("SIGTERM, front end downloading") << "front end" << "SIGTERM";
        QTest::newRow("SIGHUP, a resource downloading") << "resources" << "SIGHUP";
    }

    // A stop during start-up, while the update service crawls (the whole
    // download would take minutes) and the version service has not
    // answered: the program ends at once, asks for nothing more, and gives
    // its lock back.
    void stopDuringStartup()
    {
        QFETCH(QString, downloading);
        QFETCH(QString, ending);
        KelvoraProcess run;
        QVERIFY(run.writeSettings([](KelvoraSettings& s) { s.setCheckForNewVersion(true); }));
        if (downloading == "resources") {
            // An installed front end that lists two kinds of resources.
            QVERIFY(QDir().mkpath(run.frontEndFolder()));
            for (const auto& [name, text] : {std::pair{"version.txt", "100000099"},
                                             std::pair{"index.html", "<!doctype html><title>x</title>"},
                                             std::pair{"requirements.txt", "music\nvideo\n"}}) {
                QFile file(run.frontEndFolder() + name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(text);
            }
            m_cloud.queueReply(FakeCloudService::UpdatePath, FakeCloudService::Reply::raw("no update", "text/plain"));
        }
        const int asked = downloading == "resources" ? 2 : 1;
        m_cloud.clearRequests();
        m_cloud.queueReply(FakeCloudService::UpdatePath,
                           FakeCloudService::Reply::slow(QByteArray("PK").append(1024 * 1024, 'x'), 512, 100));
        // The version service sends its answer a byte at a time and never
        // ends it: the program's own time-out, which waits only while nothing
        // comes, never ends that check, so only the stop can end the run.
        m_cloud.queueReply(FakeCloudService::AppVersionPath,
                           FakeCloudService::Reply::slow(QByteArray(1024 * 1024, ' '), 1, 100, "application/json"));
        run.start({}, m_cloud.baseUrl());
        QVERIFY2(run.waitForPorts(), qPrintable(run.outputTail()));
        QTRY_VERIFY2_WITH_TIMEOUT(m_cloud.count(FakeCloudService::UpdatePath) == asked
                                      && m_cloud.count(FakeCloudService::AppVersionPath) == 1,
                                  qPrintable(run.outputTail()), 120000);
        QTest::qWait(1000); // well into the download
        const int requests = int(m_cloud.requests().size());

        QElapsedTimer elapsed;
        elapsed.start();
        run.sendSignal(signalNumber(ending));
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        qInfo("ended %lld ms after the signal", elapsed.elapsed());
        // Neither the download (minutes) nor the version check (never) ends
        // on its own: that the run ended, and within the wait, says the stop
        // ended it.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        QTest::qWait(500);
        QCOMPARE(int(m_cloud.requests().size()), requests);
        QCOMPARE(m_cloud.hangingCount(), 0);
        QVERIFY(!QFile::exists(run.localFolder() + "Kelvora.lock"));
        QVERIFY2(!run.standardError().contains("QEventLoop"), qPrintable(run.outputTail()));
    }

    // A stop while a start-up question waits for a person (the settings
    // migration's message box, on the display): the box closes unanswered,
    // the settings stay, and the run ends at once.
    void stopWhileAQuestionWaits()
    {
        KelvoraProcess run;
        QVERIFY(run.writeSettings([](KelvoraSettings& s) {
            s.setLastVersion(QStringLiteral("1.1.0"));
            s.setHPF(1.5f);
        }));
        run.setDialogs(true);
        run.start({}, m_cloud.baseUrl());
        // The question is on the screen (the rest of it is still black).
        QTRY_VERIFY2_WITH_TIMEOUT(litPixels() > 1000, qPrintable(run.outputTail()), 120000);
        QVERIFY(run.isRunning());
        QVERIFY(!run.standardOutput().contains("Kelvora listening"));
        const QString artifacts = qEnvironmentVariable("KV_TEST_ARTIFACTS", QDir::currentPath() + "/artifacts");
        QDir().mkpath(artifacts);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(artifacts + "/question-at-the-stop.png");

        QElapsedTimer elapsed;
        elapsed.start();
        run.sendSignal(SIGTERM);
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        // A question that waits for a person never ends on its own: that the
        // run ended at all says it was closed.
        qInfo("ended %lld ms after the signal", elapsed.elapsed());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(!QFile::exists(run.localFolder() + "Kelvora.lock"));
        // Closed unanswered: the recommended values were not taken.
        const QString previous = settingsFilePath;
        settingsFilePath = run.localFolder() + "Settings.xml";
        KelvoraSettings after;
        after.reload();
        settingsFilePath = previous;
        QCOMPARE(after.getHPF(), 1.5f);
    }

private:
    // Pixels of the display that are not black.
    static int litPixels()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage shot = screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
        int lit = 0;
        for (int y = 0; y < shot.height(); y += 2) {
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); x += 2)
                lit += (line[x] & 0xFFFFFF) != 0 ? 1 : 0;
        }
        return lit;
    }

    static int signalNumber(const QString& name)
    {
        static const QMap<QString, int> numbers = {
            {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
        return numbers.value(name.section(' ', 0, 0), SIGTERM);
    }

    FakeCloudService m_cloud;
};

QTEST_MAIN(TestE2eLifecycle)
#include "tst_e2e_lifecycle.moc"
