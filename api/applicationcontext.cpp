#include "applicationcontext.h"

int ApplicationContext::coreIndex(const DudedeCore* core) const
{
    if (!core)
        return -1;
    for (int slot = 0; slot < coreCount(); ++slot) {
        if (this->core(slot) == core)
            return slot;
    }
    return -1;
}

void ApplicationContext::loginAsync(const QString& identifier, const QString& password, std::function<void(bool)> done)
{
    done(login(identifier, password));
}

void ApplicationContext::registerUserAsync(const UserRegistration& user, std::function<void(bool, QString)> done)
{
    QString error;
    const bool ok = registerUser(user, &error);
    done(ok, error);
}

void ApplicationContext::pingAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done)
{
    done(ping(fields));
}

void ApplicationContext::pongAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done)
{
    done(pong(fields));
}
