// The program's entry point: prepares the process, refuses a second copy,
// builds the application model, shows the window, installs or updates the
// web front end, runs the event loop and shuts the model down.
//
//   kelvora [--http-port N] [--ws-port N] [--cloud-url URL] [--no-dialogs]
//
// Once the command API listens it prints one line to standard output:
//   Kelvora listening: http=<port> ws=<port>
#include "apphelper.h"
#include "backend.h"
#include "cloudaddress.h"
#include "consoleprompter.h"
#include "kelvoraappcommon.h"
#include "kelvoradataserver.h"
#include "kelvoramodel.h"
#include "kelvorasettings.h"
#include "languagecontext.h"
#include "oshelper.h"
#include "startupoptions.h"
#include "terminationsignals.h"
#include "versionchecker.h"

#include <QApplication>
#include <QDialog>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int ExitBadCommandLine = 2;
constexpr int ExitCannotListen = 1;
constexpr int RunningCheckRepeats = 20;
constexpr int ReplyFlushMs = 100;

// The maker's applications that must not run beside this one, and this one.
QList<QString> runningCheckNames()
{
    const QString own = QCoreApplication::applicationName();
    QList<QString> names = {own,        QStringLiteral("Sandrel"),  QStringLiteral("Kelvora"),
                            QStringLiteral("KelvoraPro"), QStringLiteral("Fenmarro"), QStringLiteral("FenmarroBox"),
                            QStringLiteral("Ostravix"),   QStringLiteral("Quendal"),  QStringLiteral("Marvenath")};
#ifndef Q_OS_WIN
    // Here a process name cannot tell this user's second copy from another
    // user's run or a test's (each with a HOME of its own): the instance lock
    // beside the settings decides that.
    names.removeAll(own);
#endif
    return names;
}

// Leaving the event loop, whoever asks (the "close" command, a termination
// signal): a request that arrives before the loop runs (during a question,
// the front end's install or update) is kept and honoured as soon as the
// loop starts; start-up cuts its own waiting short meanwhile (stopStartup).
class MainLoopExit
{
public:
    void request(int code)
    {
        if (m_requested)
            return;
        m_requested = true;
        m_code = code;
        // A moment for the reply of the command that asked (its bytes leave
        // on the next turns of the loop): "close" answers before the end.
        if (m_running)
            QTimer::singleShot(ReplyFlushMs, qApp, [code] { QCoreApplication::exit(code); });
    }
    bool requested() const { return m_requested; }
    int code() const { return m_code; }

    int exec()
    {
        QTimer::singleShot(0, qApp, [this] {
            m_running = true;
            if (m_requested)
                QCoreApplication::exit(m_code);
        });
        return QApplication::exec();
    }

private:
    bool m_running = false;
    bool m_requested = false;
    int m_code = 0;
};

// The run is to end while start-up may still wait for something: the update
// service, the version service, a person answering a question. Nothing more
// goes out, nothing that went out is waited for, and the questions on screen
// are closed unanswered.
void stopStartup(KelvoraAppCommon& common)
{
    common.abortUpdate();
    VersionChecker::Instance()->shutDown();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

void connectWindowSettings(KelvoraSettings* settings)
{
    QObject::connect(settings, &KelvoraSettings::changedTessarineServer, settings,
                     [](const QString& address) { BackEnd::broadcastWebAdress(address); }, Qt::DirectConnection);
    QObject::connect(settings, &KelvoraSettings::changedLanguage, settings, [](BaseKelvoraSettings::KelvoraLanguage value) {
        const char* key = QMetaEnum::fromType<BaseKelvoraSettings::KelvoraLanguage>().valueToKey(value);
        if (key)
            LanguageContext::setLanguage(QString::fromLatin1(key));
    }, Qt::DirectConnection);
    QObject::connect(settings, &KelvoraSettings::changedUserGuid, settings,
                     [] { BackEnd::broadcastUserGuidChanged(); }, Qt::DirectConnection);
    BackEnd::broadcastWebAdress(settings->getTessarineServer());
}

void setInitialGeometry(QQmlContext* context)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    context->setContextProperty(QStringLiteral("initialX"), area.x());
    context->setContextProperty(QStringLiteral("initialY"), area.y());
    context->setContextProperty(QStringLiteral("initialWidth"), area.width());
    context->setContextProperty(QStringLiteral("initialHeight"), area.height());
}

void setWindowIcon(const QString& appName)
{
    const QString icon = QStringLiteral(":/") + appName + QStringLiteral("/Images/icon.png");
    const bool exists = QFile::exists(icon);
    qDebug() << "SET icon" << icon << exists;
    if (exists)
        QApplication::setWindowIcon(QIcon(icon));
}

// Everything between the application object and its end; returns the exit code.
int run(KelvoraAppCommon& common, const StartupOptions& options)
{
    std::unique_ptr<ConsolePrompter> console;
    if (options.noDialogs) {
        console = std::make_unique<ConsolePrompter>();
        Prompter::install(console.get());
    }
    const auto restorePrompter = qScopeGuard([&console] {
        if (console)
            Prompter::install(nullptr);
    });

    // From the first moment on: a stop asked during start-up ends it at
    // once, not after the downloads and questions it would wait for.
    MainLoopExit loopExit;
    auto endRun = [&loopExit, &common, &console](int code) {
        loopExit.request(code);
        stopStartup(common);
        // A question start-up has yet to ask is answered as closed at once.
        if (!console) {
            console = std::make_unique<ConsolePrompter>();
            Prompter::install(console.get());
        }
    };
    TerminationSignals termination;
    termination.install();
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &termination, [&endRun](int number) {
        std::fprintf(stderr, "Kelvora: signal %d received, closing\n", number);
        std::fflush(stderr);
        endRun(0);
    });

    if (AppHelper::checkAndCloseIfAppsRunning(runningCheckNames(), RunningCheckRepeats, &common.instanceLock))
        return 0;
    // A stop that came while that check waited: no ports, no search.
    if (loopExit.requested())
        return loopExit.code();

    common.prepareFolders();
    BackEnd::registerQmlType();

    // The model binds the ports before anything of it reaches outside: a
    // port in use ends the start here, having asked nobody anything.
    auto model = std::make_unique<KelvoraModel>(common.dataFolder, options.httpPort, common.httpFolder, nullptr,
                                                options.webSocketPort);
    KelvoraDataServer* server = model->server();
    if (!server->errorString().isEmpty()) {
        std::fprintf(stderr,
                     "Kelvora cannot start: %s.\nAnother program (or another copy of Kelvora) uses the port; "
                     "close it or choose other ports with --http-port N and --ws-port N.\n",
                     qPrintable(server->errorString()));
        std::fflush(stderr);
        model->finish();
        return ExitCannotListen;
    }
    common.httpPort = server->portHTTP();
    std::printf("Kelvora listening: http=%d ws=%d\n", server->portHTTP(), server->portWebSocket());
    std::fflush(stdout);

    model->setQuitHandler(endRun);

    KelvoraModel* const m = model.get();
    BackEnd::setMessageProcessor([m](const QString& message) { return m->processWebMessage(message); });
    BackEnd::setServerPort(server->portHTTP());
    BackEnd::setWebSocketPort(server->portWebSocket());
    KelvoraSettings* settings = model->settings();
    BackEnd::setUserGuidSource([settings] { return settings->getUserGuid(); });
    connectWindowSettings(settings);

    int exitCode = 0;
    {
        QQmlApplicationEngine engine;
        setInitialGeometry(engine.rootContext());
        setWindowIcon(common.appName);
        QGuiApplication::setApplicationDisplayName(common.appName + QLatin1Char(' ') + AppHelper::appVersion(true));
        const QString windowFile = AppHelper::findInResources(QStringLiteral("secondpage6.qml"));

        OSHelper keepAwake;
        keepAwake.keepScreenAwake();

        // A run already told to end starts no web engine.
        if (!loopExit.requested()) {
            engine.load(QUrl(windowFile));
            // The window's web engine has started its runtime, which may put
            // the signal handlers back to their defaults (Chromium does so on
            // POSIX systems): ours again.
            termination.install();
        }

        QObject::connect(&common, &KelvoraAppCommon::newLoadingMessage, &common,
                         [](const QString& message) { BackEnd::broadcastLoadingMessage(message); },
                         Qt::DirectConnection);
        common.updateHttp();
        if (!loopExit.requested()) {
            BackEnd::broadcastLoadingMessage(QCoreApplication::translate("Generic", "Loading UI"));
            BackEnd::broadcastCanOpenWebView();
        }

        if (loopExit.requested()) {
            exitCode = loopExit.exec();
        } else if (engine.rootObjects().isEmpty()) {
            std::fprintf(stderr, "Kelvora: the window could not be loaded from %s\n", qPrintable(windowFile));
            exitCode = -1;
        } else {
            exitCode = loopExit.exec();
        }

        model->finish();
        BackEnd::setMessageProcessor({});
        // keepAwake, then the engine, end here.
    }
    BackEnd::setUserGuidSource({});
    model.reset();
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // Without a session bus (a virtual display, a service) the accessibility
    // bridge and the screen-saver inhibit would wait for one: point them at
    // an address that fails at once.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvora-no-session-bus");

    QtWebEngineQuick::initialize();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    auto common = std::make_unique<KelvoraAppCommon>();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto app = std::make_unique<QApplication>(argc, argv);

    const QStringList arguments = QCoreApplication::arguments();
    StartupOptions options;
    QString error;
    if (!StartupOptions::parse(arguments, &options, &error)) {
        std::fprintf(stderr, "kelvora: %s\n%s\n", qPrintable(error), qPrintable(StartupOptions::usage()));
        return ExitBadCommandLine;
    }
    CloudAddress::applyCommandLine(arguments);

    const int exitCode = run(*common, options);
    app.reset();
    common.reset();
    return exitCode;
}
