#pragma once

#include "basekelvorasettings.h"

// The application settings object: the base settings plus service mode, index
// parameters and thresholds per device slot, spectrum window, cloud page,
// custom algorithms, user store and device slots. One per run, on the main
// thread; the shell calls reload() right after construction.
class KelvoraSettings : public BaseKelvoraSettings
{
    Q_OBJECT
    Q_CLASSINFO("StartDeviceSearchOnStartupVisibleBound", "ServiceAppMode:false")

    KV_SETTING_BOOL(ServiceAppMode, false) KV_CATEGORY(ServiceAppMode, "1.Common")
    KV_SETTING_BOOL(SyncRecords, true) KV_CATEGORY(SyncRecords, "1.Common") KV_SHOWN_WHEN(SyncRecords, "AdvancedSettings:true")
    KV_SETTING_TEXT(MeditationChannels, "O1,O2") KV_CATEGORY(MeditationChannels, "4.Meditation") KV_SHOWN_WHEN(MeditationChannels, "AdvancedSettings:true")
    KV_SETTING_NUMBER(float, MeditationLowThreshold1, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationLowThreshold1)
    KV_SETTING_NUMBER(float, MeditationLowThreshold2, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationLowThreshold2)
    KV_SETTING_NUMBER(float, MeditationLowThreshold3, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationLowThreshold3)
    KV_SETTING_NUMBER(float, MeditationLowThreshold4, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationLowThreshold4)
    KV_SETTING_NUMBER(float, MeditationTopThreshold1, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationTopThreshold1)
    KV_SETTING_NUMBER(float, MeditationTopThreshold2, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationTopThreshold2)
    KV_SETTING_NUMBER(float, MeditationTopThreshold3, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationTopThreshold3)
    KV_SETTING_NUMBER(float, MeditationTopThreshold4, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(MeditationTopThreshold4)
    KV_SETTING_NUMBER(int, MeditationLowThresholdHistory, 1000, 10, 10000, 1) KV_CATEGORY(MeditationLowThresholdHistory, "4.Meditation") KV_SHOWN_WHEN(MeditationLowThresholdHistory, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, MeditationTopThresholdHistory, 100, 10, 10000, 1) KV_CATEGORY(MeditationTopThresholdHistory, "4.Meditation") KV_SHOWN_WHEN(MeditationTopThresholdHistory, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, MeditationSmoothing, 16, 1, 100, 1) KV_CATEGORY(MeditationSmoothing, "4.Meditation") KV_SHOWN_WHEN(MeditationSmoothing, "AdvancedSettings:true")
    KV_SETTING_BOOL(MeditationLimitTo100, true) KV_CATEGORY(MeditationLimitTo100, "4.Meditation") KV_SHOWN_WHEN(MeditationLimitTo100, "AdvancedSettings:true")
    KV_SETTING_NUMBER(double, MeditationMinFrequency, 8, 0.5, 50, 0.1) KV_CATEGORY(MeditationMinFrequency, "4.Meditation") KV_UNIT(MeditationMinFrequency, "Hz") KV_SHOWN_WHEN(MeditationMinFrequency, "AdvancedSettings:true")
    KV_SETTING_NUMBER(double, MeditationMaxFrequency, 14, 0.5, 50, 0.1) KV_CATEGORY(MeditationMaxFrequency, "4.Meditation") KV_UNIT(MeditationMaxFrequency, "Hz") KV_SHOWN_WHEN(MeditationMaxFrequency, "AdvancedSettings:true")
    KV_SETTING_TEXT(ConcentrationChannels, "F3,F4,Fp1,Fp2") KV_CATEGORY(ConcentrationChannels, "5.Concentration") KV_SHOWN_WHEN(ConcentrationChannels, "AdvancedSettings:true")
    KV_SETTING_NUMBER(float, ConcentrationLowThreshold1, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationLowThreshold1)
    KV_SETTING_NUMBER(float, ConcentrationLowThreshold2, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationLowThreshold2)
    KV_SETTING_NUMBER(float, ConcentrationLowThreshold3, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationLowThreshold3)
    KV_SETTING_NUMBER(float, ConcentrationLowThreshold4, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationLowThreshold4)
    KV_SETTING_NUMBER(float, ConcentrationTopThreshold1, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationTopThreshold1)
    KV_SETTING_NUMBER(float, ConcentrationTopThreshold2, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationTopThreshold2)
    KV_SETTING_NUMBER(float, ConcentrationTopThreshold3, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationTopThreshold3)
    KV_SETTING_NUMBER(float, ConcentrationTopThreshold4, 0, 0, 100, 0.1f) KV_NEVER_SHOWN(ConcentrationTopThreshold4)
    KV_SETTING_NUMBER(int, ConcentrationLowThresholdHistory, 1000, 10, 10000, 1) KV_CATEGORY(ConcentrationLowThresholdHistory, "5.Concentration") KV_SHOWN_WHEN(ConcentrationLowThresholdHistory, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, ConcentrationTopThresholdHistory, 100, 10, 10000, 1) KV_CATEGORY(ConcentrationTopThresholdHistory, "5.Concentration") KV_SHOWN_WHEN(ConcentrationTopThresholdHistory, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, ConcentrationSmoothing, 16, 1, 100, 1) KV_CATEGORY(ConcentrationSmoothing, "5.Concentration") KV_SHOWN_WHEN(ConcentrationSmoothing, "AdvancedSettings:true")
    KV_SETTING_BOOL(ConcentrationLimitTo100, true) KV_CATEGORY(ConcentrationLimitTo100, "5.Concentration") KV_SHOWN_WHEN(ConcentrationLimitTo100, "AdvancedSettings:true")
    KV_SETTING_TEXT(LastVersion, "") KV_NEVER_SHOWN(LastVersion)
    KV_SETTING_NUMBER(double, SpectrumWindowSizeSeconds, 4.0, 1, 100, 0.1) KV_CATEGORY(SpectrumWindowSizeSeconds, "2.DataProcessing") KV_UNIT(SpectrumWindowSizeSeconds, "s") KV_SHOWN_WHEN(SpectrumWindowSizeSeconds, "AdvancedSettings:true")
    KV_SETTING_NUMBER(double, SpectrumWindowOverlapSeconds, 0.2, 0.1, 1, 0.1) KV_CATEGORY(SpectrumWindowOverlapSeconds, "2.DataProcessing") KV_UNIT(SpectrumWindowOverlapSeconds, "s") KV_SHOWN_WHEN(SpectrumWindowOverlapSeconds, "AdvancedSettings:true")
    KV_SETTING_NUMBER(double, SpectrumVisualAmplitude, 50, 0, 1000, 5) KV_UNIT(SpectrumVisualAmplitude, "uV") KV_NEVER_SHOWN(SpectrumVisualAmplitude)
    KV_SETTING_NUMBER(double, SpectrumVisualRange, 60, 1, 250, 1) KV_UNIT(SpectrumVisualRange, "Hz") KV_NEVER_SHOWN(SpectrumVisualRange)
    KV_SETTING_BOOL(SpectrumVisualAutoAmplitude, false) KV_NEVER_SHOWN(SpectrumVisualAutoAmplitude)
    KV_SETTING_BOOL(SpectrumVisualSquared, false) KV_NEVER_SHOWN(SpectrumVisualSquared)
    KV_SETTING_NUMBER(double, SpectrumHammingWindowPercent, 50.0, 0, 50, 1) KV_CATEGORY(SpectrumHammingWindowPercent, "2.DataProcessing") KV_UNIT(SpectrumHammingWindowPercent, "%") KV_SHOWN_WHEN(SpectrumHammingWindowPercent, "AdvancedSettings:true")
    KV_SETTING_TEXT(TessarineServer, "https://cloud.kelvora.example/app") KV_CATEGORY(TessarineServer, "1.Common") KV_SHOWN_WHEN(TessarineServer, "AdvancedSettings:true") KV_WRITE_PROTECTED(TessarineServer)
    KV_SETTING_TEXT(CloudServiceUrl, "https://cloud.kelvora.invalid") KV_NEVER_SHOWN(CloudServiceUrl) KV_WRITE_PROTECTED(CloudServiceUrl)
    KV_SETTING_TEXT(CustomAlgorithms, "") KV_NEVER_SHOWN(CustomAlgorithms) KV_SHOWN_WHEN(CustomAlgorithms, "AdvancedSettings:true") KV_SPECIAL_TYPE(CustomAlgorithms, "Multiline") KV_WRITE_PROTECTED(CustomAlgorithms)
    KV_SETTING_TEXT(Hashed, "") KV_NEVER_SHOWN(Hashed) KV_SECRET(Hashed)
    KV_SETTING_TEXT(UserGuid, "") KV_NEVER_SHOWN(UserGuid) KV_WRITE_PROTECTED(UserGuid)
    KV_SETTING_BOOL(ShowEquipmentWarning, true) KV_NEVER_SHOWN(ShowEquipmentWarning)
    KV_SETTING_TEXT(RecordLabels, "") KV_NEVER_SHOWN(RecordLabels)
    KV_SETTING_BOOL(AllowMultipleDevices, false) KV_CATEGORY(AllowMultipleDevices, "1.Common") KV_SHOWN_WHEN(AllowMultipleDevices, "AdvancedSettings:true")
    KV_SETTING_NUMBER(int, MultipleDevices, 1, 1, 4, 1) KV_CATEGORY(MultipleDevices, "1.Common") KV_SHOWN_WHEN(MultipleDevices, "AdvancedSettings:true;AllowMultipleDevices:true")
    KV_SETTING_NUMBER(int, MentalStatesMax, 4, 2, 8, 1) KV_CATEGORY(MentalStatesMax, "2.DataProcessing") KV_SHOWN_WHEN(MentalStatesMax, "AdvancedSettings:true")
    // The share of the machine's physical memory that the histories of all device slots may take.
    KV_SETTING_NUMBER(int, MemoryBudgetPercent, 25, 1, 90, 1) KV_CATEGORY(MemoryBudgetPercent, "2.DataProcessing") KV_UNIT(MemoryBudgetPercent, "%") KV_SHOWN_WHEN(MemoryBudgetPercent, "AdvancedSettings:true") KV_DESCRIPTION(MemoryBudgetPercent, "Memory for data histories, share of physical memory")
    // Key of the text scrambler that guards Hashed: random, made at the first
    // start and kept. No Default entry, so resetting to defaults keeps it.
    KV_SETTING_TEXT_KEPT(ScramblerKey) KV_NEVER_SHOWN(ScramblerKey) KV_SECRET(ScramblerKey)
    // Remote peers reach the command API only when this holds a token and they send it; empty keeps it off.
    KV_SETTING_TEXT(RemoteAccessToken, "") KV_NEVER_SHOWN(RemoteAccessToken) KV_SECRET(RemoteAccessToken)

public:
    explicit KelvoraSettings(QObject* parent = nullptr);
    ~KelvoraSettings() override;

    // The scrambler key; made from QRandomGenerator and stored (saved at once)
    // when the settings hold none yet. Call after reload().
    quint64 scramblerKey();
};
