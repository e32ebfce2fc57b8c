#include "getallsettings.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"
#include "virtualdevicessettings.h"

bool GetAllSettings::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    KelvoraSettings* settings = context()->settings();
    VirtualDevicesSettings* virtualDevices = context()->virtualDevicesSettings();
    if (!settings || !virtualDevices) {
        result.insert(QStringLiteral("error"), QStringLiteral("Settings are not available"));
        return false;
    }
    // Capabilities leave the secret settings out.
    result.insert(QStringLiteral("settings"), settings->getAllCapabilitiesJson(false));
    result.insert(QStringLiteral("virtualDeviceSettings"), virtualDevices->getAllCapabilitiesJson(false));
    return true;
}

QString GetAllSettings::getDescription() const
{
    return tr("The visible and editable settings with their values, limits and descriptions");
}

QMap<QString, QString> GetAllSettings::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("settings"), tr("Application settings: one object per setting")},
        {QStringLiteral("virtualDeviceSettings"), tr("Settings of the signal generator and the EDF player")},
    });
}
