/*
 * Declares the general application settings, one per KV_SETTING_* line, and owns a
 * VirtualDevicesSettings object for the virtual-device file. Each setting line gives its type,
 * name and numbers, and the macros after it attach its category, unit, description, suggestions,
 * precision, icon or visibility. Many visibility conditions carry the text "AdvancedSettings:true"
 * and so name the AdvancedSettings setting declared above them. FavoriteDevice is marked never
 * shown, and Language has no default. The constructor builds everything in a fixed order, so the
 * virtual-device settings exist and are loaded as soon as it returns.
 */
#pragma once

#include "ovsettings.h"
#include "virtualdevicessettings.h"

#include <memory>

// The general settings of the application, stored in Settings.xml; owns the
// virtual-device settings stored beside it in VirtualDevices.xml. Instantiated
// through KelvoraSettings. Lives on the main thread.
class BaseKelvoraSettings : public OvSettings
{
    Q_OBJECT
public:
    // The explicit values keep each language's number fixed even if the entries are reordered.
    enum KelvoraLanguage { en_US = 0, ru_RU = 1 };
    // Q_ENUM makes the enum known to the meta-object system, so its values can be turned to and
    // from their key names.
    Q_ENUM(KelvoraLanguage)

    KV_SETTING_ENUM(KelvoraLanguage, Language, KelvoraLanguage::ru_RU) KV_CATEGORY(Language, "1.Common") KV_NO_DEFAULT(Language) KV_ICON(Language, ":/Images/translate.svg")
    KV_SETTING_BOOL(StartWithWindows, false) KV_CATEGORY(StartWithWindows, "1.Common")
    KV_SETTING_BOOL(StartDeviceSearchOnStartup, true) KV_CATEGORY(StartDeviceSearchOnStartup, "1.Common")
    KV_SETTING_BOOL(AdvancedSettings, false) KV_CATEGORY(AdvancedSettings, "1.Common")
    KV_SETTING_NUMBER(float, HPF, 2, 0, 1000, 0.1f) KV_CATEGORY(HPF, "2.DataProcessing") KV_UNIT(HPF, "Hz") KV_SHOWN_WHEN_BINDED(HPF, "AdvancedSettings:true") KV_DESCRIPTION(HPF, "High pass filter") KV_SUGGESTIONS(HPF, "0, 0.1, 0.5, 1, 2, 4, 100, 1000") KV_PRECISION(HPF, "1")
    KV_SETTING_NUMBER(float, LPF, 40, 0, 1000, 0.1f) KV_CATEGORY(LPF, "2.DataProcessing") KV_UNIT(LPF, "Hz") KV_SHOWN_WHEN_BINDED(LPF, "AdvancedSettings:true") KV_DESCRIPTION(LPF, "Low pass filter") KV_SUGGESTIONS(LPF, "0, 30, 40, 45, 50, 100, 1000") KV_PRECISION(LPF, "1")
    KV_SETTING_NUMBER(float, BSF, 50, 0, 1000, 0.1f) KV_CATEGORY(BSF, "2.DataProcessing") KV_UNIT(BSF, "Hz") KV_SHOWN_WHEN_BINDED(BSF, "AdvancedSettings:true") KV_DESCRIPTION(BSF, "Band stop filter") KV_SUGGESTIONS(BSF, "0, 50, 60") KV_PRECISION(BSF, "1")
    KV_SETTING_NUMBER(float, BSF2, 0, 0, 100, 0.1f) KV_CATEGORY(BSF2, "2.DataProcessing") KV_UNIT(BSF2, "Hz") KV_SHOWN_WHEN_BINDED(BSF2, "AdvancedSettings:true") KV_DESCRIPTION(BSF2, "Secondary band stop filter") KV_SUGGESTIONS(BSF2, "0, 25, 50, 60, 100") KV_PRECISION(BSF2, "1")
    KV_SETTING_NUMBER(int, HPFOrder, 4, 1, 1001, 1) KV_CATEGORY(HPFOrder, "2.DataProcessing") KV_SHOWN_WHEN_BINDED(HPFOrder, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, LPFOrder, 4, 1, 1001, 1) KV_CATEGORY(LPFOrder, "2.DataProcessing") KV_SHOWN_WHEN_BINDED(LPFOrder, "AdvancedSettings:true")
    KV_SETTING_BOOL(UseFIR, false) KV_CATEGORY(UseFIR, "2.DataProcessing") KV_SHOWN_WHEN_BINDED(UseFIR, "AdvancedSettings:true")
    KV_SETTING_BOOL(FullScreen, false) KV_CATEGORY(FullScreen, "3.UI") KV_SHOWN_WHEN_BINDED(FullScreen, "AdvancedSettings:true")
    KV_SETTING_NUMBER(double, VisualYScale, 10, 0.1, 10000, 10) KV_CATEGORY(VisualYScale, "3.UI") KV_UNIT(VisualYScale, "mkV/mm") KV_SHOWN_WHEN_BINDED(VisualYScale, "AdvancedSettings:true") KV_SUGGESTIONS(VisualYScale, "0.1, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000") KV_PRECISION(VisualYScale, "0")
    KV_SETTING_NUMBER(double, VisualXSeconds, 30, 10, 1000, 5) KV_CATEGORY(VisualXSeconds, "3.UI") KV_UNIT(VisualXSeconds, "mm/s") KV_SHOWN_WHEN_BINDED(VisualXSeconds, "AdvancedSettings:true") KV_SUGGESTIONS(VisualXSeconds, "10, 25, 50, 100, 200, 500, 1000") KV_PRECISION(VisualXSeconds, "0")
    KV_SETTING_NUMBER(float, VisualYOfflineScaleMKVPerMM, 0.1f, 0.01f, 10, 0.01f) KV_CATEGORY(VisualYOfflineScaleMKVPerMM, "3.UI") KV_UNIT(VisualYOfflineScaleMKVPerMM, "mkV/mm") KV_SHOWN_WHEN_BINDED(VisualYOfflineScaleMKVPerMM, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, VisualXOfflineMMPerSecond, 50, 10, 1000, 10) KV_CATEGORY(VisualXOfflineMMPerSecond, "3.UI") KV_UNIT(VisualXOfflineMMPerSecond, "mm/s") KV_SHOWN_WHEN_BINDED(VisualXOfflineMMPerSecond, "AdvancedSettings:true")
    KV_SETTING_BOOL(VisualAntialiasing, true) KV_CATEGORY(VisualAntialiasing, "3.UI") KV_SHOWN_WHEN_BINDED(VisualAntialiasing, "AdvancedSettings:true") KV_ICON(VisualAntialiasing, ":/Images/antialiasing.png")
    KV_SETTING_BOOL(VisualRawGraphicMode, false) KV_CATEGORY(VisualRawGraphicMode, "3.UI") KV_SHOWN_WHEN_BINDED(VisualRawGraphicMode, "AdvancedSettings:true") KV_ICON(VisualRawGraphicMode, ":/Images/raw-graphic.png")
    KV_SETTING_TEXT(FavoriteDevice, "") KV_NEVER_SHOWN(FavoriteDevice)
    KV_SETTING_BOOL(CheckForNewVersion, true) KV_CATEGORY(CheckForNewVersion, "1.Common")
    KV_SETTING_BOOL(ForcedVersionCheck, true) KV_CATEGORY(ForcedVersionCheck, "1.Common") KV_SHOWN_WHEN_BINDED(ForcedVersionCheck, "AdvancedSettings:true")
    KV_SETTING_BOOL(DeviceDebug, false) KV_CATEGORY(DeviceDebug, "6.VirtualDevices") KV_SHOWN_WHEN_BINDED(DeviceDebug, "AdvancedSettings:true")
    KV_SETTING_BOOL(RecordRawEDFAlongside, false) KV_CATEGORY(RecordRawEDFAlongside, "2.DataProcessing") KV_SHOWN_WHEN_BINDED(RecordRawEDFAlongside, "AdvancedSettings:true")
    KV_SETTING_BOOL(AllowCustomMontage, false) KV_CATEGORY(AllowCustomMontage, "1.Common") KV_SHOWN_WHEN(AllowCustomMontage, "AdvancedSettings:true")

public:
    // Builds the settings on the effective settings file path and loads the virtual-device file
    // beside it.
    explicit BaseKelvoraSettings(QObject* parent = nullptr);
    ~BaseKelvoraSettings() override;

    // Returns a pointer this object keeps owning; it stays valid only as long as this object
    // lives.
    VirtualDevicesSettings* virtualDevicesSettings() const;

private:
    // Created in the constructor and destroyed with this object.
    std::unique_ptr<VirtualDevicesSettings> m_virtualDevices;
};
