#include "windowharness.h"

#include "apphelper.h"
#include "backend.h"
#include "platformcommandfilter.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

WindowHarness::WindowHarness(QObject* parent) : QObject(parent) {}

WindowHarness::~WindowHarness()
{
    m_engine.reset();
    BackEnd::setMessageProcessor({});
    BackEnd::setUserGuidSource({});
    BackEnd::setServerPort(BackEnd::DefaultServerPort);
}

QString WindowHarness::defaultReply(const QString& message)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("command"), PlatformCommandFilter::commandName(message));
    reply.insert(QStringLiteral("result"), true);
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

bool WindowHarness::start(const Options& options)
{
    int port = options.serverPort;
    if (port == 0) {
        m_server = std::make_unique<LocalWebServer>(options.webFolder);
        if (!m_server->start()) {
            m_error = QStringLiteral("the local web server did not start");
            return false;
        }
        port = m_server->port();
    }

    static bool registered = false;
    if (!registered) {
        BackEnd::registerQmlType();
        registered = true;
    }
    BackEnd::setServerPort(port);
    BackEnd::setMessageProcessor([this](const QString& message) {
        m_messages << message;
        return m_replier ? m_replier(message) : defaultReply(message);
    });
    const QString guid = options.userGuid;
    BackEnd::setUserGuidSource([guid] { return guid; });
    BackEnd::broadcastWebAdress(options.platformAddress);

    m_engine = std::make_unique<QQmlApplicationEngine>();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    m_engine->rootContext()->setContextProperty(QStringLiteral("initialX"), area.x());
    m_engine->rootContext()->setContextProperty(QStringLiteral("initialY"), area.y());
    m_engine->rootContext()->setContextProperty(QStringLiteral("initialWidth"), area.width());
    m_engine->rootContext()->setContextProperty(QStringLiteral("initialHeight"), area.height());

    const QString file = AppHelper::findInResources(QStringLiteral("secondpage6.qml"));
    if (file.isEmpty()) {
        m_error = QStringLiteral("secondpage6.qml is not in the resources");
        return false;
    }
    QStringList warnings;
    const QMetaObject::Connection collect =
        connect(m_engine.get(), &QQmlApplicationEngine::warnings, this, [&warnings](const QList<QQmlError>& list) {
            for (const QQmlError& e : list)
                warnings << e.toString();
        });
    m_engine->load(QUrl(file));
    disconnect(collect);
    if (m_engine->rootObjects().isEmpty() || !window()) {
        m_error = QStringLiteral("the window did not load: ") + warnings.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

void WindowHarness::openViews()
{
    BackEnd::broadcastLoadingMessage(QStringLiteral("Loading UI"));
    BackEnd::broadcastCanOpenWebView();
}

QObject* WindowHarness::root() const
{
    return m_engine && !m_engine->rootObjects().isEmpty() ? m_engine->rootObjects().first() : nullptr;
}

QQuickWindow* WindowHarness::window() const
{
    return qobject_cast<QQuickWindow*>(root());
}

QObject* WindowHarness::item(const QString& objectName) const
{
    QObject* r = root();
    return r ? r->findChild<QObject*>(objectName) : nullptr;
}

QObject* WindowHarness::localView() const
{
    QObject* r = root();
    return r ? r->property("webView").value<QObject*>() : nullptr;
}

QObject* WindowHarness::platformView() const
{
    QObject* r = root();
    return r ? r->property("webViewVexa").value<QObject*>() : nullptr;
}

bool WindowHarness::runScript(QObject* view, const QString& script)
{
    return view && QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script));
}
