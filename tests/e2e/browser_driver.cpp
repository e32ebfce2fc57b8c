// kv_browser_e2e: the web front end's browser tests (web/tests/browser/run.mjs,
// Debian's chromium through playwright-core) against the real program. Starts
// kelvora with the signal generator enabled in a temporary HOME on free
// ports, with the fake cloud as its cloud, runs the tests with
// KV_BROWSER_BASE_URL pointing at it (and freezing and thawing the program
// for the lost-connection step), then stops it with SIGTERM. Its exit code is
// the tests' (or 3 when the program did not start or stop cleanly).
//
//   kv_browser_e2e [ARTIFACTS_FOLDER]      (run it under a display, e.g. xvfb-run)
#include "fakecloudservice.h"
#include "kelvoraprocess.h"
#include "kelvorasettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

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
    node.setProcessEnvironment(environment);
    node.setWorkingDirectory(QStringLiteral(KV_SOURCE_DIR "/web"));
    node.setProcessChannelMode(QProcess::ForwardedChannels);
    node.start(QStringLiteral("node"), {QStringLiteral("tests/browser/run.mjs")});
    const bool finished = node.waitForFinished(15 * 60 * 1000);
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
