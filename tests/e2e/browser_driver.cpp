// kv_browser_e2e: the web front end's browser tests (web/tests/browser/run.mjs,
// Debian's chromium through playwright-core) against the real program. Starts
// kelvora with the signal generator enabled in a temporary HOME on free
// ports, with the fake cloud as its cloud, runs the tests with
// KV_BROWSER_BASE_URL pointing at it (and freezing and thawing the program
// for the lost-connection step, and restarting it on the same ports and HOME
// when the tests ask: see KV_BROWSER_CONTROL_DIR), then stops it with SIGTERM. Its exit code is
// the tests' (or 3 when the program did not start or stop cleanly).
//
//   kv_browser_e2e [ARTIFACTS_FOLDER]      (run it under a display, e.g. xvfb-run)
#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString artifacts = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/artifacts/browser")
                                  .absolutePath();
    QDir().mkpath(artifacts);

    FakeCloudService cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "kv_browser_e2e: the fake cloud did not start\n");
        return 3;
    }
    KelvoraProcess program;
    const QString platform = cloud.baseUrl() + "/app";
    if (!program.writeSettings([&platform](KelvoraSettings& s) {
            s.setDeviceDebug(true);
            s.setTessarineServer(platform);
        })) {
        std::fprintf(stderr, "kv_browser_e2e: the settings could not be written\n");
        return 3;
    }
    program.start({}, cloud.baseUrl());
    if (!program.waitForPorts()) {
        std::fprintf(stderr, "kv_browser_e2e: the program did not start\n%s\n", qPrintable(program.outputTail()));
        return 3;
    }
    const QString base =
        QStringLiteral("http://127.0.0.1:%1/?ws=%2").arg(program.httpPort()).arg(program.webSocketPort());
    std::printf("kv_browser_e2e: program at %s (HOME %s)\n", qPrintable(base), qPrintable(program.home()));
    std::fflush(stdout);

    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KV_BROWSER_BASE_URL", base);
    environment.insert("KV_BROWSER_ARTIFACTS", artifacts);
    const QString pid = QString::number(program.processId());
    environment.insert("KV_BROWSER_STOP_CMD", "kill -STOP " + pid);
    environment.insert("KV_BROWSER_START_CMD", "kill -CONT " + pid);
    const int httpPort = program.httpPort();
    const int webSocketPort = program.webSocketPort();
    QTemporaryDir controlDir;
    environment.insert("KV_BROWSER_CONTROL_DIR", controlDir.path());
    environment.insert("KV_BROWSER_DATA_DIR", program.dataFolder());
    node.setProcessEnvironment(environment);
    node.setWorkingDirectory(QStringLiteral(KV_SOURCE_DIR "/web"));
    node.setProcessChannelMode(QProcess::ForwardedChannels);
    node.start(QStringLiteral("node"), {QStringLiteral("tests/browser/run.mjs")});
    // The tests ask for a restart of the program (SIGTERM, then the same
    // ports and HOME again) by creating restart-request in the control
    // folder, and go on when restart-done or restart-failed appears.
    QDir control(controlDir.path());
    QElapsedTimer clock;
    clock.start();
    bool finished = false;
    while (!(finished = node.waitForFinished(200)) && clock.elapsed() < 15 * 60 * 1000) {
        if (!control.exists(QStringLiteral("restart-request")))
            continue;
        control.remove(QStringLiteral("restart-request"));
        ::kill(pid_t(program.processId()), SIGCONT);
        program.sendSignal(SIGTERM);
        const bool stopped = program.waitForExit() && program.exitCode() == 0;
        program.start({QStringLiteral("--http-port"), QString::number(httpPort), QStringLiteral("--ws-port"),
                       QString::number(webSocketPort)},
                      cloud.baseUrl());
        const bool back = program.waitForPorts() && program.httpPort() == httpPort;
        QFile done(control.filePath(stopped && back ? QStringLiteral("restart-done") : QStringLiteral("restart-failed")));
        if (!done.open(QIODevice::WriteOnly) || done.write(qPrintable(program.outputTail())) < 0)
            std::fprintf(stderr, "kv_browser_e2e: the restart's answer could not be written\n");
    }
    // Whatever the tests did, the program may still be frozen.
    ::kill(pid_t(program.processId()), SIGCONT);
    const int testsCode = finished && node.exitStatus() == QProcess::NormalExit ? node.exitCode() : 1;
    if (!finished)
        std::fprintf(stderr, "kv_browser_e2e: the browser tests did not finish\n");

    program.sendSignal(SIGTERM);
    if (!program.waitForExit() || program.exitCode() != 0) {
        std::fprintf(stderr, "kv_browser_e2e: the program did not stop cleanly (exit code %d)\n%s\n",
                     program.exitCode(), qPrintable(program.outputTail()));
        return testsCode != 0 ? testsCode : 3;
    }
    return testsCode;
}
