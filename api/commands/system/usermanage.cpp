#include "usermanage.h"

#include "applicationcontext.h"
#include "replydraft.h"

#include <QDebug>
#include <QJsonArray>

namespace {

// The value of the first of `names` present in args; false when none is.
bool firstPresent(const QMap<QString, QString>& args, std::initializer_list<const char*> names, QString* value)
{
    for (const char* name : names) {
        const auto it = args.constFind(QLatin1String(name));
        if (it != args.cend()) {
            *value = *it;
            return true;
        }
    }
    return false;
}

} // namespace

UserManage::UserManage(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : DataServerCommand(context, parent, category)
{
    m_clock.start();
}

bool UserManage::passesRateCheck(qint64& lastAcceptedMs, const char* debugText, QJsonObject& result)
{
    const qint64 now = m_clock.elapsed();
    if (lastAcceptedMs >= 0 && now - lastAcceptedMs < MinIntervalMs) {
        qDebug() << debugText;
        result.insert(QStringLiteral("error"), QStringLiteral("ERROR_TOO_FAST"));
        return false;
    }
    // Set before the service is asked, so a second call during a slow first
    // one is refused too.
    lastAcceptedMs = now;
    return true;
}

bool UserManage::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const auto actionArg = args.constFind(QStringLiteral("action"));
    if (actionArg == args.cend())
        return false;
    const QString action = actionArg->trimmed().toLower();
    // The web front end routes the answers by it, so it comes back whatever happens.
    result.insert(QStringLiteral("action"), action);
    ApplicationContext* app = context();

    if (action == QLatin1String("list")) {
        result.insert(QStringLiteral("users"), app->users());
        result.insert(QStringLiteral("currentUser"), app->currentUser());
        return true;
    }
    if (action == QLatin1String("current")) {
        result.insert(QStringLiteral("currentUser"), app->currentUser());
        return true;
    }
    if (action == QLatin1String("allow")) {
        qDebug() << "Allow!";
        return false;
    }
    if (action == QLatin1String("login")) {
        QString email;
        QString password;
        if (!firstPresent(args, {"email"}, &email) || !firstPresent(args, {"password"}, &password))
            return false;
        if (!passesRateCheck(m_lastLoginMs, "Too fast login", result))
            return false;
        return login(email, password);
    }
    if (action == QLatin1String("autologin")) {
        QString identifier;
        if (!firstPresent(args, {"email", "guid"}, &identifier))
            return false;
        return login(identifier, QString()); // the stored credentials
    }
    if (action == QLatin1String("register")) {
        UserRegistration user;
        if (!firstPresent(args, {"email"}, &user.email) || !firstPresent(args, {"password"}, &user.password))
            return false;
        if (!passesRateCheck(m_lastRegisterMs, "Too fast reg", result))
            return false;
        user.name = args.value(QStringLiteral("name"));
        user.nick = args.value(QStringLiteral("nick"));
        if (const DeferredAnswer answer = ReplyDraft::deferCurrent(); answer.isValid()) {
            app->registerUserAsync(user, [answer](bool ok, const QString& error) {
                answer.finish(ok, error.isEmpty() ? QJsonObject() : QJsonObject{{QStringLiteral("error"), error}});
            });
            return true;
        }
        QString error;
        const bool registered = app->registerUser(user, &error);
        if (!error.isEmpty())
            result.insert(QStringLiteral("error"), error);
        return registered;
    }
    if (action == QLatin1String("clear")) {
        app->clearUsers();
        return true;
    }
    if (action == QLatin1String("logout")) {
        app->logout();
        return true;
    }
    if (action == QLatin1String("remove")) {
        QString identifier;
        if (!firstPresent(args, {"email", "guid"}, &identifier))
            return false;
        qDebug() << "Removing user";
        return app->removeUser(identifier);
    }
    if (action == QLatin1String("ping") || action == QLatin1String("pong")) {
        const bool ping = action == QLatin1String("ping");
        if (!passesRateCheck(ping ? m_lastPingMs : m_lastPongMs, ping ? "Too fast ping" : "Too fast pong", result))
            return false;
        QJsonArray fields;
        for (auto it = args.cbegin(); it != args.cend(); ++it) // ascending key order, "action" included
            fields.append(QJsonObject{{QStringLiteral("name"), it.key()}, {QStringLiteral("value"), it.value()}});
        if (const DeferredAnswer answer = ReplyDraft::deferCurrent(); answer.isValid()) {
            auto done = [answer](const QJsonObject& response) {
                answer.finish(true, QJsonObject{{QStringLiteral("response"), response}});
            };
            if (ping)
                app->pingAsync(fields, done);
            else
                app->pongAsync(fields, done);
            return true;
        }
        result.insert(QStringLiteral("response"), ping ? app->ping(fields) : app->pong(fields));
        return true;
    }
    return false;
}

bool UserManage::login(const QString& identifier, const QString& password)
{
    if (const DeferredAnswer answer = ReplyDraft::deferCurrent(); answer.isValid()) {
        context()->loginAsync(identifier, password, [answer](bool ok) { answer.finish(ok); });
        return true;
    }
    return context()->login(identifier, password);
}

QString UserManage::getDescription() const
{
    return tr("Local users and the cloud account: list, current, login, autologin, register, logout, clear, "
              "remove, ping and pong");
}

QMap<QString, QString> UserManage::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("action"), tr("What to do: list, current, login, autologin, register, logout, clear, "
                                      "remove, ping or pong")},
        {QStringLiteral("email"), tr("E-mail of the user (login, autologin, register, remove)")},
        {QStringLiteral("guid"), tr("Identifier of the user, instead of the e-mail (autologin, remove)")},
        {QStringLiteral("password"), tr("Password (login, register)")},
        {QStringLiteral("name"), tr("Name of the new user (register)")},
        {QStringLiteral("nick"), tr("Nickname of the new user (register)")},
    });
}

QMap<QString, QString> UserManage::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("action"), tr("The action, trimmed and in lower case")},
        {QStringLiteral("users"), tr("The local users, without passwords (list)")},
        {QStringLiteral("currentUser"), tr("The logged-in user (list, current)")},
        {QStringLiteral("response"), tr("The account service's answer (ping, pong)")},
    });
}
