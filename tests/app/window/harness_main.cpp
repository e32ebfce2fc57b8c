// kv_window_harness: the window with a fake command API and a served copy
// of the front end, to look at by hand or to photograph.
//
//   kv_window_harness [--web FOLDER] [--platform URL] [--screenshot FILE] [--seconds N]
//
// Without --web the shipped front end is installed into a temporary folder.
// Run it under a display, e.g.
//   QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x800x24" ./kv_window_harness --screenshot w.png
#include "backend.h"
#include "kelvoraappcommon.h"
#include "windowharness.h"
#include "zipdownloadextractor.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // Without a session bus the window's accessibility bridge waits for one
    // forever (Xvfb has none): point it at an address that fails at once.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvora-no-session-bus");
    QCoreApplication::setApplicationName("Kelvora");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"web", "Front end folder to serve.", "folder"});
    parser.addOption({"platform", "Platform page address.", "url", "about:blank"});
    parser.addOption({"screenshot", "Save a picture of the window after the front end loaded.", "file"});
    parser.addOption({"seconds", "Quit after this many seconds (0: stay).", "n", "0"});
    parser.process(app);

    QTemporaryDir temporary;
    QString web = parser.value("web");
    if (web.isEmpty()) {
        web = temporary.path() + "/http";
        ZipDownloadExtractor installer(QString(), web, QString(), KelvoraAppCommon::shippedZipPath(), {}, {});
        if (!installer.run(QString())) {
            std::fprintf(stderr, "the shipped front end could not be installed: %s\n", qPrintable(installer.lastError()));
            return 1;
        }
    }

    WindowHarness harness;
    WindowHarness::Options options;
    options.webFolder = web;
    options.platformAddress = parser.value("platform");
    if (!harness.start(options)) {
        std::fprintf(stderr, "%s\n", qPrintable(harness.error()));
        return 1;
    }
    std::printf("front end served at http://127.0.0.1:%d/\n", int(harness.server()->port()));
    std::fflush(stdout);
    harness.openViews();

    const QString screenshot = parser.value("screenshot");
    const int seconds = parser.value("seconds").toInt();
    if (!screenshot.isEmpty()) {
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&harness, screenshot, poll, seconds] {
            QObject* splash = harness.item("splash");
            if (!splash || splash->property("visible").toBool())
                return;
            poll->stop();
            QTimer::singleShot(2000, &harness, [&harness, screenshot, seconds] {
                const bool saved = harness.window()->grabWindow().save(screenshot);
                std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(screenshot));
                std::fflush(stdout);
                if (seconds == 0)
                    QCoreApplication::quit();
            });
        });
        poll->start(200);
    }
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
