#include "getsettings.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"
#include "metadescription.h"
#include "settingspolicy.h"

namespace {

// Numbers as numbers (a float by its shortest text, so 0.1 stays 0.1, and
// never NaN), booleans as booleans, the rest as text.
QJsonValue settingJson(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Float:
        return HTWSCommand::jsonNumber(MetaDescription::numberText(value).toDouble());
    case QMetaType::Double:
        return HTWSCommand::jsonNumber(value.toDouble());
    default:
        return QJsonValue::fromVariant(value);
    }
}

} // namespace

bool GetSettings::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const auto key = args.constFind(QStringLiteral("key"));
    if (key == args.cend())
        return false;
    KelvoraSettings* settings = context()->settings();
    if (!settings) {
        result.insert(QStringLiteral("error"), QStringLiteral("Settings are not available"));
        return false;
    }
    if (SettingsPolicy::refusesRead(settings, *key, result))
        return false;
    const QVariant value = settings->getValue(*key); // the exact name
    if (!value.isValid())
        return false;
    result.insert(QStringLiteral("value"), settingJson(value));
    return true;
}

QString GetSettings::getDescription() const
{
    return tr("The value of one application setting");
}

QMap<QString, QString> GetSettings::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("key"), tr("Name of the setting, in its exact letter case")}});
}

QMap<QString, QString> GetSettings::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("value"), tr("The value: a number, a boolean or a text")}});
}
