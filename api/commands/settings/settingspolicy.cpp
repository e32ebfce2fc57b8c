#include "settingspolicy.h"

#include "ovsettings.h"

namespace SettingsPolicy {

bool refusesRead(OvSettings* settings, const QString& name, QJsonObject& result)
{
    if (!settings->isSecret(name))
        return false;
    result.insert(QStringLiteral("error"),
                  QStringLiteral("Setting '") + name + QStringLiteral("' is secret and not available through the API"));
    return true;
}

bool refusesWrite(OvSettings* settings, const QString& name, Referrer referrer, QJsonObject& result)
{
    if (refusesRead(settings, name, result))
        return true;
    if (referrer == ReferrerBridge || !settings->isWriteProtected(name))
        return false;
    result.insert(QStringLiteral("error"),
                  QStringLiteral("Setting '") + name + QStringLiteral("' can be changed only in the application"));
    return true;
}

} // namespace SettingsPolicy
