#pragma once

#include "nullapplicationcontext.h"
#include "threadhandover.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class DudedeCore;
class QThread;

// The application as the API sees it, for tests: real settings in a
// temporary folder and real cores, each on its own thread like in the
// application, optionally running the signal generator. Only what the API
// tests use does anything; the rest answers as NullApplicationContext does.
//
// Lives on the main thread; the cores live on their threads.
class FakeApplicationContext : public NullApplicationContext
{
public:
    // Creates `cores` cores (on their threads); with `generator` each starts
    // the signal generator (2 channels, 250 Hz).
    explicit FakeApplicationContext(int cores = 1, bool generator = false);
    ~FakeApplicationContext() override;

    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    void setHttpPort(int port) { m_httpPort = port; }
    void setWebSocketPort(int port) { m_webSocketPort = port; }

    int coreCount() const override;
    DudedeCore* core(int slot) const override;
    void startDeviceSearch(int slot) override;

    KelvoraSettings* settings() const override;
    VirtualDevicesSettings* virtualDevicesSettings() const override;
    QString favoriteDevice() const override;
    void setFavoriteDevice(const QString& deviceName) override;

    // What "controloptions" lists.
    void setControls(const QStringList& proportional, const QStringList& discrete,
                     const QMap<QString, QString>& colors);
    QStringList proportionalControls() const override { return m_proportionalControls; }
    QStringList discreteControls() const override { return m_discreteControls; }
    QMap<QString, QString> controlColors() const override { return m_controlColors; }

    QString dataFolder() const override;
    QString applicationVersion() const override { return QStringLiteral("1.2.0"); }
    int httpPort() const override { return m_httpPort; }
    int webSocketPort() const override { return m_webSocketPort; }
    QString currentLanguage() const override { return QStringLiteral("en_US"); }
    // folder() + "/web/".
    QString webFolder() const override;

    // The desktop and the account service, as scripted by a test: calls are
    // noted, answers come from the members below.
    void quit(int exitCode) override { quitCodes.append(exitCode); }
    bool openLink(const QUrl& url) override;
    QList<ScreenDescription> screens() const override { return screenList; }
    QJsonArray users() const override { return userList; }
    QJsonObject currentUser() const override { return current; }
    bool login(const QString& identifier, const QString& password) override;
    bool registerUser(const UserRegistration& user, QString* error) override;
    void logout() override { accountCalls.append(QStringLiteral("logout")); }
    void clearUsers() override { accountCalls.append(QStringLiteral("clear")); }
    bool removeUser(const QString& identifier) override;
    QJsonObject ping(const QJsonArray& fields) override;
    QJsonObject pong(const QJsonArray& fields) override;

    QList<int> quitCodes;
    QList<QUrl> openedLinks;
    bool openLinkSucceeds = true;
    QList<ScreenDescription> screenList;
    QJsonArray userList;
    QJsonObject current;
    // "login <identifier> <password>", "register <email>", "remove <id>",
    // "ping", "pong", "logout", "clear", in call order.
    QStringList accountCalls;
    bool accountSucceeds = true;
    QString registerError;
    QJsonArray lastFields;
    QJsonObject serviceResponse;

private:
    bool startGenerator(DudedeCore* core);

    QTemporaryDir m_dir;
    std::unique_ptr<KelvoraSettings> m_settings;
    QList<DudedeCore*> m_cores;
    QList<QThread*> m_threads;
    int m_httpPort = 0;
    int m_webSocketPort = 0;
    bool m_valid = false;
    QStringList m_proportionalControls;
    QStringList m_discreteControls;
    QMap<QString, QString> m_controlColors;
};

// Runs f on the thread of target and waits for it.
inline void runOnThreadOf(QObject* target, const std::function<void()>& f)
{
    ThreadHandOver::run(target, f);
}
