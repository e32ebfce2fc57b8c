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

qsizetype maxValueLength(const QString& name)
{
    if (name.compare(QLatin1String("CustomAlgorithms"), Qt::CaseInsensitive) == 0)
        return 256 * 1024;
    if (name.compare(QLatin1String("RecordLabels"), Qt::CaseInsensitive) == 0)
        return 16 * 1024;
    return 4 * 1024;
}

bool refusesValue(const QString& name, const QString& value, QJsonObject& result)
{
    const qsizetype limit = maxValueLength(name);
    if (value.size() <= limit)
        return false;
    result.insert(QStringLiteral("error"), QStringLiteral("Setting '%1' takes at most %2 characters; the value has %3")
                                               .arg(name)
                                               .arg(limit)
                                               .arg(value.size()));
    return true;
}

} // namespace SettingsPolicy
