#include "usermanager.h"

#include "cloudaddress.h"
#include "cryptographichelper.h"
#include "httphelper.h"
#include "kelvorasettings.h"
#include "textscrambler.h"

#include <QDebug>
#include <QJsonObject>
#include <QMap>
#include <QThread>
#include <QUrl>
#include <QVariant>

namespace {

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString md5Hex(const QString& text)
{
    return CryptographicHelper().encrypt(QCryptographicHash::Md5, text);
}

// A JSON value as the text a form field carries.
QString fieldText(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

bool replySucceeded(const QJsonObject& reply)
{
    const QJsonValue guid = reply.value(QLatin1String("guid"));
    return reply.value(QLatin1String("result")).toBool() && guid.isString() && !guid.toString().isEmpty();
}

} // namespace

UserManager::UserManager(KelvoraSettings* settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    CloudAddress::follow(settings);
    loadUsers();
}

QString UserManager::loginToken(const QString& password)
{
    // CryptographicHelper digests an empty text as its (empty) internal text,
    // so the empty password is not special here.
    return md5Hex(md5Hex(password));
}

QString UserManager::serviceUrl()
{
    return CloudAddress::url(QString::fromLatin1(ServicePath));
}

void UserManager::loadUsers()
{
    m_users.clear();
    if (!m_settings)
        return;
    TextScrambler scrambler(m_settings->scramblerKey());
    const QString plain = scrambler.decryptToString(m_settings->getValue(QStringLiteral("Hashed")).toString());
    if (scrambler.lastError() != TextScrambler::NoError)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(plain.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonValue list = doc.object().value(QLatin1String("users"));
    if (list.isArray()) {
        for (const QJsonValue& v : list.toArray()) {
            if (!v.isObject())
                continue;
            KelvoraUser user = KelvoraUser::fromJson(v.toObject());
            if (user.email.isEmpty() || user.guid.isEmpty())
                continue;
            bool known = false;
            for (const KelvoraUser& u : std::as_const(m_users))
                known = known || u.email.compare(user.email, Qt::CaseInsensitive) == 0;
            if (known)
                continue;
            // Lists stored by older versions held the password itself.
            if (!user.password.isEmpty()) {
                if (user.token.isEmpty())
                    user.token = loginToken(user.password);
                user.password.clear();
            }
            m_users.append(user);
        }
    }
    const int current = indexOfUser(m_settings->getValue(QStringLiteral("UserGuid")).toString());
    if (current >= 0)
        m_current = m_users.at(current);
}

void UserManager::saveUsers()
{
    if (!m_settings)
        return;
    QJsonArray list;
    for (KelvoraUser user : std::as_const(m_users)) {
        if (user.email.isEmpty())
            continue;
        user.password.clear();
        list.append(user.toJson());
    }
    QJsonObject root;
    root.insert(QStringLiteral("users"), list);
    const QString plain = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
    KelvoraSettings* settings = m_settings;
    auto store = [settings, plain] {
        TextScrambler scrambler(settings->scramblerKey());
        settings->setValue(QStringLiteral("Hashed"), scrambler.encryptToString(plain));
    };
    if (QThread::currentThread() == settings->thread())
        store();
    else
        QMetaObject::invokeMethod(settings, store, Qt::QueuedConnection);
}

int UserManager::indexOfUser(QString id) const
{
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < m_users.size(); ++i) {
        if (m_users.at(i).guid.compare(id, Qt::CaseInsensitive) == 0)
            return i;
    }
    for (int i = 0; i < m_users.size(); ++i) {
        if (m_users.at(i).email.compare(id, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

KelvoraUser UserManager::addOrUpdateUser(QString name, QString nickname, QString email, QString guid,
                                         QString password)
{
    email = email.toLower();
    const QString token = password.isEmpty() ? QString() : loginToken(password);
    int index = indexOfUser(guid);
    if (index < 0)
        index = indexOfUser(email);
    if (index < 0) {
        KelvoraUser user;
        user.name = name;
        user.nickname = nickname;
        user.email = email;
        user.guid = guid;
        user.token = token;
        m_users.append(user);
        index = int(m_users.size()) - 1;
    } else {
        KelvoraUser& user = m_users[index];
        auto fill = [](QString& field, const QString& value) {
            if (!value.isEmpty())
                field = value;
        };
        fill(user.name, name);
        fill(user.nickname, nickname);
        fill(user.email, email);
        fill(user.guid, guid);
        fill(user.token, token);
    }
    saveUsers();
    return m_users.at(index);
}

QString UserManager::loginQuery(const QString& user, const QString& password)
{
    int index = indexOfUser(user);
    if (index < 0) {
        const bool isEmail = user.contains(QLatin1Char('@'));
        addOrUpdateUser(QString(), QString(), isEmail ? user : QString(), isEmail ? QString() : user, password);
        index = indexOfUser(user);
        if (index < 0)
            return QString();
    }
    const QString token = password.isEmpty() ? m_users.at(index).token : loginToken(password);
    if (token.isEmpty()) {
        qDebug() << "Empty password";
        return QString();
    }
    return QStringLiteral("action=login&user=") + encoded(user) + QStringLiteral("&token=") + encoded(token);
}

bool UserManager::takeLoginReply(const QJsonObject& reply)
{
    if (!replySucceeded(reply))
        return false;
    m_current = addOrUpdateUser(reply.value(QLatin1String("name")).toString(),
                                reply.value(QLatin1String("nickname")).toString(),
                                reply.value(QLatin1String("email")).toString(),
                                reply.value(QLatin1String("guid")).toString(), QString());
    setUserGuid(m_current.guid);
    return true;
}

bool UserManager::login(QString user, QString password)
{
    const QString query = loginQuery(user, password);
    return !query.isEmpty() && takeLoginReply(get(query).object());
}

void UserManager::loginAsync(QString user, QString password, std::function<void(bool)> done)
{
    const QString query = loginQuery(user, password);
    if (query.isEmpty()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    getAsync(query, [this, done = std::move(done)](const QJsonDocument& doc) { done(takeLoginReply(doc.object())); });
}

QString UserManager::registerQuery(const QString& name, const QString& nickname, const QString& email,
                                   const QString& password)
{
    if (email.isEmpty() || password.isEmpty())
        return QString();
    return QStringLiteral("action=register&email=") + encoded(email) + QStringLiteral("&password=")
        + encoded(password) + QStringLiteral("&nickname=") + encoded(nickname) + QStringLiteral("&name=")
        + encoded(name);
}

bool UserManager::takeRegisterReply(const QJsonDocument& doc, const QString& password, QString* error)
{
    const QJsonObject reply = doc.object();
    const QJsonValue result = reply.value(QLatin1String("result"));
    if (!doc.isObject() || result.isUndefined() || result.isNull())
        return false;
    if (error)
        *error = reply.value(QLatin1String("error")).toVariant().toString();
    if (!replySucceeded(reply))
        return false;
    m_current = addOrUpdateUser(reply.value(QLatin1String("name")).toString(),
                                reply.value(QLatin1String("nickname")).toString(),
                                reply.value(QLatin1String("email")).toString(),
                                reply.value(QLatin1String("guid")).toString(), password);
    setUserGuid(m_current.guid);
    return true;
}

bool UserManager::registerUser(QString name, QString nickname, QString email, QString password, QString* error)
{
    const QString query = registerQuery(name, nickname, email, password);
    return !query.isEmpty() && takeRegisterReply(get(query), password, error);
}

void UserManager::registerUserAsync(QString name, QString nickname, QString email, QString password,
                                    std::function<void(bool, QString)> done)
{
    const QString query = registerQuery(name, nickname, email, password);
    if (query.isEmpty()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(false, QString()); }, Qt::QueuedConnection);
        return;
    }
    getAsync(query, [this, password, done = std::move(done)](const QJsonDocument& doc) {
        QString error;
        const bool ok = takeRegisterReply(doc, password, &error);
        done(ok, error);
    });
}

void UserManager::logout()
{
    m_current = KelvoraUser();
    setUserGuid(QString());
}

bool UserManager::removeUser(QString id)
{
    const int index = indexOfUser(id);
    if (index < 0)
        return false;
    if (index == indexOfUser(m_current.guid)) {
        m_current = KelvoraUser();
        setUserGuid(QString());
    }
    m_users.removeAt(index);
    saveUsers();
    return true;
}

void UserManager::clearUsers()
{
    m_users.clear();
    saveUsers();
}

KelvoraUser UserManager::currentUser() const
{
    return withoutSecrets(m_current);
}

QList<KelvoraUser> UserManager::users() const
{
    QList<KelvoraUser> list;
    list.reserve(m_users.size());
    for (const KelvoraUser& u : m_users)
        list.append(withoutSecrets(u));
    return list;
}

QString UserManager::pingQuery(const QJsonArray& fields)
{
    QString query = QStringLiteral("action=ping");
    for (const QJsonValue& field : fields) {
        const QJsonObject o = field.toObject();
        query += QLatin1Char('&') + encoded(o.value(QLatin1String("name")).toString()) + QLatin1Char('=')
            + encoded(o.value(QLatin1String("value")).toString());
    }
    return query;
}

QMap<QString, QVariant> UserManager::pongForm(const QJsonArray& fields)
{
    QMap<QString, QVariant> form;
    for (const QJsonValue& field : fields) {
        const QJsonObject o = field.toObject();
        form.insert(o.value(QLatin1String("name")).toString(), fieldText(o.value(QLatin1String("value"))));
    }
    return form;
}

QString UserManager::allowedUrl(const QString& url)
{
    if (CloudAddress::isAllowed(QUrl(url)))
        return url;
    qDebug() << "UserManager: the account service address is neither https nor loopback; not asked";
    return QString();
}

QJsonDocument UserManager::ping(QJsonArray fields)
{
    return get(pingQuery(fields));
}

QJsonDocument UserManager::pong(QJsonArray fields)
{
    const QString url = allowedUrl(serviceUrl() + QStringLiteral("?action=pong"));
    return url.isEmpty() ? QJsonDocument() : HttpHelper::postJson(url, pongForm(fields));
}

void UserManager::pingAsync(QJsonArray fields, std::function<void(QJsonDocument)> done)
{
    getAsync(pingQuery(fields), std::move(done));
}

void UserManager::pongAsync(QJsonArray fields, std::function<void(QJsonDocument)> done)
{
    const QString url = allowedUrl(serviceUrl() + QStringLiteral("?action=pong"));
    if (url.isEmpty()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(QJsonDocument()); }, Qt::QueuedConnection);
        return;
    }
    HttpHelper::postAsync(url, pongForm(fields), this,
                          [done = std::move(done)](const QByteArray& body) { done(QJsonDocument::fromJson(body)); });
}

QJsonDocument UserManager::get(const QString& query)
{
    const QString url = allowedUrl(serviceUrl() + QLatin1Char('?') + query);
    return url.isEmpty() ? QJsonDocument() : HttpHelper::getJson(url);
}

void UserManager::getAsync(const QString& query, std::function<void(QJsonDocument)> done)
{
    const QString url = allowedUrl(serviceUrl() + QLatin1Char('?') + query);
    if (url.isEmpty()) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(QJsonDocument()); }, Qt::QueuedConnection);
        return;
    }
    HttpHelper::getAsync(url, this,
                         [done = std::move(done)](const QByteArray& body) { done(QJsonDocument::fromJson(body)); });
}

void UserManager::setUserGuid(const QString& guid)
{
    if (m_settings)
        m_settings->setValue(QStringLiteral("UserGuid"), guid);
}

KelvoraUser UserManager::withoutSecrets(KelvoraUser user)
{
    user.password.clear();
    user.token.clear();
    return user;
}
