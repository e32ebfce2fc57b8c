#pragma once

#include "kelvorauser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>

class KelvoraSettings;

// The local users, the current user and the cloud account service: login,
// registration and the two generic calls "ping" and "pong". The list is kept
// scrambled in the setting Hashed (with the login tokens, never a password);
// the current user's guid in UserGuid. The service calls come in two forms:
// one that waits in a nested event loop, and an Async one that answers
// through a callback on the main thread (never inside the call). Main thread.
class UserManager : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* ServicePath = "/repo/ajax.php";

    // Without settings nothing is loaded or stored. Follows the settings'
    // cloud address (CloudAddress::follow).
    explicit UserManager(KelvoraSettings* settings, QObject* parent = nullptr);

    // What a login sends instead of the password: hex(MD5(hex(MD5(password))))
    // over UTF-8, lower-case hexadecimal.
    static QString loginToken(const QString& password);
    // The account service: the cloud's base address + ServicePath.
    static QString serviceUrl();

    void loadUsers();
    void saveUsers();

    // The first user whose guid, or else whose email, equals id (ignoring
    // case); -1 for an empty id or no match.
    int indexOfUser(QString id) const;
    // Adds a user or fills the non-empty values into the one found by guid
    // or else email; a password given is kept as its login token. Stores the
    // list and returns the user as stored.
    KelvoraUser addOrUpdateUser(QString name, QString nickname, QString email, QString guid, QString password);

    // An empty password logs in with the stored token.
    bool login(QString user, QString password);
    bool registerUser(QString name, QString nickname, QString email, QString password, QString* error = nullptr);
    void logout();
    bool removeUser(QString id);
    void clearUsers();

    // Copies without password and token.
    KelvoraUser currentUser() const;
    QList<KelvoraUser> users() const;

    // fields: objects {"name": …, "value": …}. A null document when the
    // service gives no JSON.
    QJsonDocument ping(QJsonArray fields);
    QJsonDocument pong(QJsonArray fields);

    // The same calls without waiting. A callback does not run once this
    // object is gone.
    void loginAsync(QString user, QString password, std::function<void(bool ok)> done);
    void registerUserAsync(QString name, QString nickname, QString email, QString password,
                           std::function<void(bool ok, QString error)> done);
    void pingAsync(QJsonArray fields, std::function<void(QJsonDocument reply)> done);
    void pongAsync(QJsonArray fields, std::function<void(QJsonDocument reply)> done);

private:
    // The parts of a call before and after the service answers. An empty
    // query: nothing to ask, the call fails.
    QString loginQuery(const QString& user, const QString& password);
    bool takeLoginReply(const QJsonObject& reply);
    static QString registerQuery(const QString& name, const QString& nickname, const QString& email,
                                 const QString& password);
    bool takeRegisterReply(const QJsonDocument& doc, const QString& password, QString* error);
    static QString pingQuery(const QJsonArray& fields);
    static QMap<QString, QVariant> pongForm(const QJsonArray& fields);
    // The full address of a query, empty when the service may not be asked.
    static QString allowedUrl(const QString& url);

    QJsonDocument get(const QString& query);
    void getAsync(const QString& query, std::function<void(QJsonDocument)> done);
    void setUserGuid(const QString& guid);
    static KelvoraUser withoutSecrets(KelvoraUser user);

    QList<KelvoraUser> m_users;
    KelvoraUser m_current;
    KelvoraSettings* m_settings = nullptr;
};
