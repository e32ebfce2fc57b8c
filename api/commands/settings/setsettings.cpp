#include "setsettings.h"

#include "applicationcontext.h"
#include "edfvirtualdevice.h"
#include "kelvorasettings.h"
#include "metadescription.h"
#include "playerfile.h"
#include "settingspolicy.h"
#include "virtualdevicessettings.h"

namespace {

bool refuse(QJsonObject& result, const QString& text)
{
    result.insert(QStringLiteral("error"), text);
    return false;
}

// The EDF player plays only files inside the data folder; a relative name is
// taken there, an absolute one must lead inside it. The value becomes the
// resolved path. An empty value switches the player off.
bool resolvePlayerFile(const QString& dataFolder, QString& value, QJsonObject& result)
{
    QString error;
    const QString resolved = PlayerFile::resolve(dataFolder, value, &error);
    if (resolved.isEmpty() && !value.isEmpty())
        return refuse(result, QStringLiteral("EDFPath must name a file inside the data folder (") + error +
                                  QStringLiteral(")"));
    value = resolved;
    return true;
}

// A number outside the setting's range (or its type's) is stored at the
// nearest end of it: the answer says so and gives the value actually stored.
void noteAdjusted(MetaDescription* d, const SettingConversion& conversion, const QString& asked, QJsonObject& result)
{
    if (conversion.outcome != SettingConversion::Adjusted)
        return;
    const QVariant stored = d->getValue();
    const QString storedText = MetaDescription::numberText(stored);
    result.insert(QStringLiteral("value"), stored.metaType().id() == QMetaType::Float
                                               || stored.metaType().id() == QMetaType::Double
                                               ? HTWSCommand::jsonNumber(storedText.toDouble())
                                               : QJsonValue::fromVariant(stored));
    result.insert(QStringLiteral("note"), QStringLiteral("'%1' takes values from %2 to %3: '%4' was adjusted to %5")
                                              .arg(d->name, MetaDescription::numberText(conversion.lower),
                                                   MetaDescription::numberText(conversion.upper), asked, storedText));
}

// A file the EDF player cannot play is still stored (the player is then
// left out of the searches), but the answer says so and why: no other
// answer does.
void notePlayerFile(const QString& dataFolder, const QString& stored, QJsonObject& result)
{
    if (stored.isEmpty())
        return;
    const QString why = EDFVirtualDevice::unplayableReason(stored);
    if (!why.isEmpty())
        result.insert(QStringLiteral("note"), QStringLiteral("The EDF player cannot use %1: %2")
                                                  .arg(PlayerFile::nameForClients(dataFolder, stored), why));
}

} // namespace

bool SetSettings::processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const auto key = args.constFind(QStringLiteral("key"));
    const auto value = args.constFind(QStringLiteral("value"));
    if (key == args.cend() || value == args.cend())
        return refuse(result, tr("Provide 'key' and 'value'"));
    const bool virtualDevices =
        args.value(QStringLiteral("type")).toLower() == QLatin1String("virtualdevices");
    OvSettings* target = virtualDevices ? static_cast<OvSettings*>(context()->virtualDevicesSettings())
                                        : static_cast<OvSettings*>(context()->settings());
    return setValue(target, *key, *value, referrer, result);
}

bool SetSettings::processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                         QByteArray& body)
{
    const auto key = args.constFind(QStringLiteral("key"));
    if (key == args.cend())
        return false;
    return setValue(context()->settings(), *key, QString::fromUtf8(body), referrer, result);
}

bool SetSettings::setValue(OvSettings* target, const QString& key, QString value, Referrer referrer,
                           QJsonObject& result)
{
    if (!target)
        return refuse(result, QStringLiteral("Settings are not available"));
    if (SettingsPolicy::refusesWrite(target, key, referrer, result) || SettingsPolicy::refusesValue(key, value, result))
        return false;
    if (target == context()->virtualDevicesSettings() && key.compare(QLatin1String("EDFPath"), Qt::CaseInsensitive) == 0
        && !resolvePlayerFile(context()->dataFolder(), value, result))
        return false;
    MetaDescription* d = target->getPropertyByName(key);
    if (!d)
        return refuse(result, QStringLiteral("No setting '") + key + QStringLiteral("' takes the value '") + value +
                                  QStringLiteral("'"));
    const SettingConversion conversion = d->applyValue(value);
    if (!conversion.accepted())
        return refuse(result, conversion.error);
    noteAdjusted(d, conversion, value, result);
    if (target == context()->virtualDevicesSettings() && key.compare(QLatin1String("EDFPath"), Qt::CaseInsensitive) == 0)
        notePlayerFile(context()->dataFolder(), value, result);
    return true;
}

QString SetSettings::getDescription() const
{
    return tr("Changes one setting; the settings are saved at once. A number outside the setting's range is "
              "stored at the nearest end of it, and the answer gives that 'value' with a 'note'. A value the "
              "setting's type does not take (a word for a number or a boolean, a fraction for a whole number, "
              "NaN) is refused and nothing changes. An EDF player file (EDFPath) the player cannot play is stored, "
              "and the answer's 'note' says why (\"The EDF player cannot use x.edf: there is no such file\")");
}

QMap<QString, QString> SetSettings::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("key"), tr("Name of the setting (letter case does not matter)")},
        {QStringLiteral("value"), tr("The new value as text; with an HTTP body, the body is the value")},
        {QStringLiteral("type"), tr("'virtualdevices' for the settings of the signal generator and the EDF player")},
    });
}
