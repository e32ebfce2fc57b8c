// KelvoraModel as the command API's ApplicationContext: everything a command
// may reach, delegated to the cores, the settings and the shell's services.
// New methods of the interface are implemented here.
#include "kelvoramodel.h"

#include "fileutilities.h"

#include "apphelper.h"
#include "dudedecore.h"
#include "kelvoradataserver.h"
#include "kelvorasettings.h"
#include "kelvorauser.h"
#include "languagecontext.h"
#include "usermanager.h"
#include "virtualdevicessettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QScreen>

// Counts the cores created, not m_slotCount, so it is 0 after finish().
int KelvoraModel::coreCount() const
{
    return int(m_cores.size());
}

// Null outside the slots and after finish(), which empties m_cores.
DudedeCore* KelvoraModel::core(int slot) const
{
    return slot >= 0 && slot < m_cores.size() ? m_cores.at(slot) : nullptr;
}

KelvoraSettings* KelvoraModel::settings() const
{
    return m_settings;
}

VirtualDevicesSettings* KelvoraModel::virtualDevicesSettings() const
{
    return m_settings ? m_settings->virtualDevicesSettings() : nullptr;
}

QString KelvoraModel::favoriteDevice() const
{
    return m_settings ? m_settings->getFavoriteDevice() : QString();
}

QStringList KelvoraModel::proportionalControls() const
{
    return m_proportionalControls;
}

QStringList KelvoraModel::discreteControls() const
{
    return m_discreteControls;
}

QMap<QString, QString> KelvoraModel::controlColors() const
{
    return m_controlColors;
}

QString KelvoraModel::dataFolder() const
{
    return m_dataFolder;
}

// The stored HTTP folder is kept as given; the separator is added on each read.
QString KelvoraModel::webFolder() const
{
    return FileUtilities::FolderSlash(m_httpFolder);
}

QString KelvoraModel::applicationVersion() const
{
    return AppHelper::appVersion(true);
}

int KelvoraModel::httpPort() const
{
    // The port actually bound (the configured one unless 0 was asked for).
    if (m_dataServer && m_dataServer->portHTTP() > 0)
        return m_dataServer->portHTTP();
    return m_httpPort;
}

// Same rule as httpPort: the bound WebSocket port when the server reports one above 0, otherwise
// the configured value, which is 0 when a free port was asked for and nothing is bound.
int KelvoraModel::webSocketPort() const
{
    if (m_dataServer && m_dataServer->portWebSocket() > 0)
        return m_dataServer->portWebSocket();
    return m_webSocketPort;
}

// The language context wins; when it reports nothing, the stored setting's enum key name is
// returned instead, and without settings the context's empty result stands.
QString KelvoraModel::currentLanguage() const
{
    const QString current = LanguageContext::currentLanguage();
    if (!current.isEmpty() || !m_settings)
        return current;
    return QString::fromLatin1(
        QMetaEnum::fromType<BaseKelvoraSettings::KelvoraLanguage>().valueToKey(m_settings->getLanguage()));
}

// Without a user manager the array is empty.
QJsonArray KelvoraModel::users() const
{
    QJsonArray list;
    if (!m_userManager)
        return list;
    // UserManager hands out copies without password and token.
    for (const KelvoraUser& user : m_userManager->users())
        list.append(user.toJson());
    return list;
}

QJsonObject KelvoraModel::currentUser() const
{
    return m_userManager ? m_userManager->currentUser().toJson() : QJsonObject();
}

// False both without a user manager and when the manager rejects the login.
bool KelvoraModel::login(const QString& identifier, const QString& password)
{
    return m_userManager && m_userManager->login(identifier, password);
}

// The message is written only when the caller passed an error pointer.
bool KelvoraModel::registerUser(const UserRegistration& user, QString* error)
{
    if (!m_userManager) {
        if (error)
            *error = QStringLiteral("No user manager");
        return false;
    }
    return m_userManager->registerUser(user.name, user.nick, user.email, user.password, error);
}

void KelvoraModel::logout()
{
    if (m_userManager)
        m_userManager->logout();
}

void KelvoraModel::clearUsers()
{
    if (m_userManager)
        m_userManager->clearUsers();
}

// False without a user manager, as for login.
bool KelvoraModel::removeUser(const QString& identifier)
{
    return m_userManager && m_userManager->removeUser(identifier);
}

// An empty object without a user manager.
QJsonObject KelvoraModel::ping(const QJsonArray& fields)
{
    return m_userManager ? m_userManager->ping(fields).object() : QJsonObject();
}

QJsonObject KelvoraModel::pong(const QJsonArray& fields)
{
    return m_userManager ? m_userManager->pong(fields).object() : QJsonObject();
}

// Without a user manager the callback runs at once with false, before this method returns.
void KelvoraModel::loginAsync(const QString& identifier, const QString& password, std::function<void(bool)> done)
{
    if (m_userManager)
        m_userManager->loginAsync(identifier, password, std::move(done));
    else
        done(false);
}

void KelvoraModel::registerUserAsync(const UserRegistration& user, std::function<void(bool, QString)> done)
{
    if (m_userManager)
        m_userManager->registerUserAsync(user.name, user.nick, user.email, user.password, std::move(done));
    else
        done(false, QStringLiteral("No user manager"));
}

// The reply is reduced to its JSON object; a reply document that is not an object gives an empty
// one.
void KelvoraModel::pingAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done)
{
    if (!m_userManager) {
        done(QJsonObject());
        return;
    }
    m_userManager->pingAsync(fields, [done = std::move(done)](const QJsonDocument& reply) { done(reply.object()); });
}

void KelvoraModel::pongAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done)
{
    if (!m_userManager) {
        done(QJsonObject());
        return;
    }
    m_userManager->pongAsync(fields, [done = std::move(done)](const QJsonDocument& reply) { done(reply.object()); });
}

// A handler set through setQuitHandler replaces QCoreApplication::exit.
void KelvoraModel::quit(int exitCode)
{
    if (m_quitHandler)
        m_quitHandler(exitCode);
    else
        QCoreApplication::exit(exitCode);
}

// Only valid http or https addresses with a host reach the desktop; the scheme is compared in
// lower case, so HTTP passes, while file: and mailto: addresses are refused.
bool KelvoraModel::openLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(url);
}

// Without a QGuiApplication, as in a console-only run, the list is empty; otherwise each screen's
// geometry, pixel ratio and physical DPI are copied in the order Qt lists the screens.
QList<ScreenDescription> KelvoraModel::screens() const
{
    QList<ScreenDescription> list;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return list;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        ScreenDescription d;
        d.x = geometry.x();
        d.y = geometry.y();
        d.width = geometry.width();
        d.height = geometry.height();
        d.pixelRatio = screen->devicePixelRatio();
        d.dpi = screen->physicalDotsPerInch();
        list.append(d);
    }
    return list;
}
