// A command API server on free ports with the fake application (one core on
// the signal generator), for scripts and the independent Python client:
//
//   kv_api_testserver [--http-port N] [--ws-port N] [--web FOLDER] [--sine HZ]
//
// Prints "KV_TEST_SERVER http=<port> ws=<port>" once both ports listen and
// runs until SIGINT or SIGTERM.
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "virtualdevicessettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption httpOption("http-port", "HTTP port (0: a free one)", "port", "0");
    const QCommandLineOption wsOption("ws-port", "WebSocket port (0: a free one)", "port", "0");
    const QCommandLineOption webOption("web", "Web folder to serve (default: a small sample page)", "folder");
    const QCommandLineOption sineOption("sine", "Let the generator give a sine of this frequency (Hz)", "hz");
    parser.addOptions({httpOption, wsOption, webOption, sineOption});
    parser.process(app);

    FakeApplicationContext context(1, true);
    if (!context.isValid()) {
        std::fprintf(stderr, "kv_api_testserver: the generator core did not start\n");
        return 1;
    }
    if (parser.isSet(sineOption)) {
        // The core hands changed generator settings to its running generator.
        VirtualDevicesSettings* generator = context.virtualDevicesSettings();
        generator->setSignalType(KvGenerator::Sine);
        generator->setGeneratorBaseFrequency(parser.value(sineOption).toFloat());
        generator->setGeneratorFrequencyIncrement(0.0f);
    }
    QString web = parser.value(webOption);
    if (web.isEmpty()) {
        web = context.folder() + QStringLiteral("/web");
        QDir().mkpath(web);
        writeFile(web + "/index.html", "<!doctype html><title>Kelvora test server</title><script src=\"app.js\"></script>\n");
        writeFile(web + "/app.js", "console.log('Kelvora test server');\n");
    }

    KelvoraDataServer server(&context, parser.value(httpOption).toInt(), parser.value(wsOption).toInt(), web);
    if (!server.start()) {
        std::fprintf(stderr, "kv_api_testserver: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    context.setHttpPort(server.portHTTP());
    context.setWebSocketPort(server.portWebSocket());
    std::printf("KV_TEST_SERVER http=%d ws=%d\n", server.portHTTP(), server.portWebSocket());
    std::printf("try: curl -s 'http://127.0.0.1:%d/version?pretty'\n", server.portHTTP());
    std::fflush(stdout);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    poll.start(100);
    return app.exec();
}
