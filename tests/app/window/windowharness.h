#pragma once

#include "localwebserver.h"

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QQuickWindow;

// The application window as start-up will show it, without the rest of the
// program: secondpage6.qml from the resources with BackEnd wired to a fake
// command API (it keeps every message and answers through a function),
// the web front end served from a folder by a LocalWebServer, and the
// platform page at a given address. For the window tests and for looking at
// the window by hand (kv_window_harness). Needs QtWebEngineQuick::initialize()
// before the application object and a display. Main thread.
class WindowHarness : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString webFolder;         // the front end to serve
        int serverPort = 0;        // 0: serve webFolder; else the port the local view asks (nothing served)
        QString platformAddress;   // the platform page (BackEnd::webAdress)
        QString userGuid;
    };

    using Replier = std::function<QString(const QString& message)>;

    explicit WindowHarness(QObject* parent = nullptr);
    ~WindowHarness() override;

    // Starts the server, wires BackEnd and loads the window; false (see
    // error()) when the window did not come up.
    bool start(const Options& options);
    // What start-up does once the front end is installed: "Loading UI",
    // then the signal that lets the window open its views.
    void openViews();

    // The answer to each message (default: {"command": name, "result": true}).
    void setReplier(Replier replier) { m_replier = std::move(replier); }
    QStringList messages() const { return m_messages; }

    LocalWebServer* server() const { return m_server.get(); }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    QQuickWindow* window() const;
    QObject* root() const;
    QObject* item(const QString& objectName) const;
    QObject* localView() const;
    QObject* platformView() const;
    QString error() const { return m_error; }

    // Runs a script in a view without waiting for its result.
    static bool runScript(QObject* view, const QString& script);
    static QString defaultReply(const QString& message);

private:
    std::unique_ptr<LocalWebServer> m_server;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QStringList m_messages;
    Replier m_replier;
    QString m_error;
};
