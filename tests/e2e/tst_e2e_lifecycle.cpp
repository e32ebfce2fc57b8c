#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"
#include "modeltestenvironment.h"

#include <QTcpServer>
#include <QtTest>

#include <csignal>

// The program's life as a user and a service manager see it: refused starts
// (a second copy, a port in use, a bad command line), and the two ways a run
// ends while it records (the "close" command, SIGTERM), each leaving a
// complete EDF+ file that MNE reads.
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
        QVERIFY(run.writeSettings());
        run.start(value.isEmpty() ? QStringList{option} : QStringList{option, value}, m_cloud.baseUrl());
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), exitCode);
        QVERIFY2(run.standardError().contains(message), qPrintable(run.outputTail()));
        if (other.isListening())
            QVERIFY2(run.standardError().contains(value), "the message names the port");
        QVERIFY(!run.standardOutput().contains("Kelvora listening"));
    }

    void recordingClosedAtTheEnd_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("close command") << "close";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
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

        const QString base = "e2e_" + ending.toLower().replace(' ', '_');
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
            run.sendSignal(ending == "SIGTERM" ? SIGTERM : SIGINT);
        QVERIFY2(run.waitForExit(), qPrintable(run.outputTail()));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0, qPrintable(run.outputTail()));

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

private:
    FakeCloudService m_cloud;
};

QTEST_MAIN(TestE2eLifecycle)
#include "tst_e2e_lifecycle.moc"
