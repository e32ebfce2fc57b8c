/*
 * Builds the application settings as XML on the effective settings file path, then loads the
 * virtual-device settings from VirtualDevices.xml in that file's folder.
 */
#include "basekelvorasettings.h"

#include "settingsfilepath.h"

#include <QFileInfo>

BaseKelvoraSettings::BaseKelvoraSettings(QObject* parent)
    : OvSettings(effectiveSettingsFilePath(), true, parent, XML)
{
    // Registering the enum by name lets it travel in QVariant and queued signals under the name
    // KelvoraLanguage.
    qRegisterMetaType<KelvoraLanguage>("KelvoraLanguage");
    // getFilepath is read only after the base constructor has taken the path, so the two files
    // always share a folder.
    const QString folder = QFileInfo(getFilepath()).absolutePath();
    m_virtualDevices = std::make_unique<VirtualDevicesSettings>(folder + QStringLiteral("/VirtualDevices.xml"));
    // Reloaded at once, so the virtual-device values are there as soon as the constructor returns.
    m_virtualDevices->reload();
}

BaseKelvoraSettings::~BaseKelvoraSettings() = default;

VirtualDevicesSettings* BaseKelvoraSettings::virtualDevicesSettings() const
{
    return m_virtualDevices.get();
}
