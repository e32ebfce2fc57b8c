#include "setsettings.h"

#include "applicationcontext.h"
#include "fileutilities.h"
#include "kelvorasettings.h"
#include "settingspolicy.h"
#include "virtualdevicessettings.h"

#include <QDir>
#include <QFileInfo>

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
    if (value.isEmpty())
        return true;
    QString error;
    QString resolved;
    const QString root = QFileInfo(dataFolder).canonicalFilePath();
    if (root.isEmpty()) {
        error = QStringLiteral("the data folder does not exist");
    } else {
        const QString name = QDir::isAbsolutePath(value) ? QDir(root).relativeFilePath(value) : value;
        resolved = FileUtilities::resolveInside(root, name, &error);
    }
    if (resolved.isEmpty())
        return refuse(result, QStringLiteral("EDFPath must name a file inside the data folder (") + error +
                                  QStringLiteral(")"));
    value = resolved;
    return true;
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
    if (SettingsPolicy::refusesWrite(target, key, referrer, result))
        return false;
    if (target == context()->virtualDevicesSettings() && key.compare(QLatin1String("EDFPath"), Qt::CaseInsensitive) == 0
        && !resolvePlayerFile(context()->dataFolder(), value, result))
        return false;
    if (!target->setTextValue(key, value))
        return refuse(result, QStringLiteral("No setting '") + key + QStringLiteral("' takes the value '") + value +
                                  QStringLiteral("'"));
    return true;
}

QString SetSettings::getDescription() const
{
    return tr("Changes one setting; the settings are saved at once");
}

QMap<QString, QString> SetSettings::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("key"), tr("Name of the setting (letter case does not matter)")},
        {QStringLiteral("value"), tr("The new value as text; with an HTTP body, the body is the value")},
        {QStringLiteral("type"), tr("'virtualdevices' for the settings of the signal generator and the EDF player")},
    });
}
