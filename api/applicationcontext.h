#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class DudedeCore;
class KelvoraSettings;
class VirtualDevicesSettings;

// One screen of the desktop, in device-independent pixels.
struct ScreenDescription
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double pixelRatio = 1.0;
    double dpi = 0.0; // physical dots per inch
};

// What "usermanage" "register" hands to the account service.
struct UserRegistration
{
    QString name;
    QString nick;
    QString email;
    QString password;
};

// The one door through which commands reach the running application. The
// application model implements it; tests pass a small fake holding real
// cores. Everything is called on the main thread, where the model and the
// commands live. Values cross as plain Qt values and JSON so that the API
// never depends on the shell's classes.
class ApplicationContext
{
public:
    virtual ~ApplicationContext() = default;

    // Processing cores, one per device slot (0 .. coreCount()-1).
    virtual int coreCount() const = 0;
    // Null when the slot does not exist.
    virtual DudedeCore* core(int slot) const = 0;
    // The slot of a core; -1 for null or a core that is not the application's.
    virtual int coreIndex(const DudedeCore* core) const;
    // Posts a device search onto the slot's core thread (the caller does not
    // wait); nothing for a slot that does not exist.
    virtual void startDeviceSearch(int slot) = 0;

    // Settings objects, owned by the application. The settings commands must
    // leave secret settings (OvSettings::isSecret) unread and unwritten.
    virtual KelvoraSettings* settings() const = 0;
    virtual VirtualDevicesSettings* virtualDevicesSettings() const = 0;
    // The FavoriteDevice setting; setting it may start that device when found.
    virtual QString favoriteDevice() const = 0;
    virtual void setFavoriteDevice(const QString& deviceName) = 0;

    // Controls that a client can display: names and their colours.
    virtual QStringList proportionalControls() const = 0;
    virtual QStringList discreteControls() const = 0;
    virtual QMap<QString, QString> controlColors() const = 0;

    // The data folder where recordings live; ends with "/".
    virtual QString dataFolder() const = 0;

    // Identity: the three-part version ("1.2.0"), the HTTP and WebSocket
    // ports of the API (those bound; 0 when unknown), and the interface
    // language code in use ("en_US").
    virtual QString applicationVersion() const = 0;
    virtual int httpPort() const = 0;
    virtual int webSocketPort() const = 0;
    virtual QString currentLanguage() const = 0;

    // Local users and the cloud account. Users are JSON objects without
    // passwords. login, registerUser, ping and pong may wait for the account
    // service in a nested event loop. identifier is an e-mail or a guid; an
    // empty password uses the stored one.
    virtual QJsonArray users() const = 0;
    virtual QJsonObject currentUser() const = 0;
    virtual bool login(const QString& identifier, const QString& password) = 0;
    virtual bool registerUser(const UserRegistration& user, QString* error) = 0;
    virtual void logout() = 0;
    virtual void clearUsers() = 0;
    virtual bool removeUser(const QString& identifier) = 0;
    // fields: [{"name", "value"}...]; the service's JSON object, empty when none.
    virtual QJsonObject ping(const QJsonArray& fields) = 0;
    virtual QJsonObject pong(const QJsonArray& fields) = 0;

    // login, registerUser, ping and pong without waiting: `done` runs on the
    // main thread once the service has answered (or failed, or timed out).
    // The defaults answer at once through the waiting forms.
    virtual void loginAsync(const QString& identifier, const QString& password, std::function<void(bool ok)> done);
    virtual void registerUserAsync(const UserRegistration& user, std::function<void(bool ok, QString error)> done);
    virtual void pingAsync(const QJsonArray& fields, std::function<void(QJsonObject response)> done);
    virtual void pongAsync(const QJsonArray& fields, std::function<void(QJsonObject response)> done);

    // Desktop: leave the event loop with exitCode; open an http(s) link with
    // the desktop's handler (false for any other scheme or a failure); the
    // screens in the order the system lists them.
    virtual void quit(int exitCode) = 0;
    virtual bool openLink(const QUrl& url) = 0;
    virtual QList<ScreenDescription> screens() const = 0;

    // The folder of the web front end's files; ends with "/".
    virtual QString webFolder() const = 0;
};
