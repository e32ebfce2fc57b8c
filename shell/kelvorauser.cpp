#include "kelvorauser.h"

namespace {

void readText(const QJsonObject& json, const char* key, QString& field)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isNull())
        field = v.toString();
}

} // namespace

QJsonObject KelvoraUser::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("guid"), guid);
    o.insert(QStringLiteral("nickname"), nickname);
    o.insert(QStringLiteral("name"), name);
    if (!password.isEmpty())
        o.insert(QStringLiteral("password"), password);
    if (!token.isEmpty())
        o.insert(QStringLiteral("token"), token);
    return o;
}

KelvoraUser KelvoraUser::fromJson(const QJsonObject& json)
{
    KelvoraUser u;
    readText(json, "name", u.name);
    readText(json, "nickname", u.nickname);
    readText(json, "email", u.email);
    readText(json, "password", u.password);
    readText(json, "guid", u.guid);
    readText(json, "token", u.token);
    return u;
}
