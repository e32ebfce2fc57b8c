#pragma once

#include "generatortype.h"
#include "ovsettings.h"

// The virtual devices' settings as plain values, copied from
// VirtualDevicesSettings on its own thread: what a processing core's thread
// works with, so it never reads the settings object while it is written.
struct VirtualDeviceValues
{
    bool enabled = false;
    KvGenerator::GeneratorType signalType = KvGenerator::GeneratorType::Random;
    float ecgBpm = 60.0f;
    float ecgHrv = 0.1f;
    int samplingRate = 125;
    float baseFrequency = 10.0f;
    float secondFrequency = 2.0f;
    float amplitude = 250.0f;
    float frequencyIncrement = 0.0f;
    QString channelNames;
    QString edfPath;
};

// Settings of the two virtual devices (signal generator and EDF player),
// stored in VirtualDevices.xml. Lives on the main thread; the processing
// cores follow it through propertyChanged, each with a copy of its values
// (values(), taken on the main thread).
class VirtualDevicesSettings : public OvSettings
{
    Q_OBJECT

    KV_SETTING_BOOL(IsEnabled, false) KV_NEVER_SHOWN(IsEnabled)
    KV_SETTING_ENUM(KvGenerator::GeneratorType, SignalType, KvGenerator::GeneratorType::Random) KV_CATEGORY(SignalType, "VirtualDevices")
    KV_SETTING_NUMBER(float, GeneratorECGbpm, 60.0f, 1, 500, 0.1f) KV_CATEGORY(GeneratorECGbpm, "VirtualDevices") KV_UNIT(GeneratorECGbpm, "bpm") KV_SHOWN_WHEN(GeneratorECGbpm, "SignalType:ECG") KV_PRECISION(GeneratorECGbpm, "1")
    KV_SETTING_NUMBER(float, GeneratorECGHRV, 0.1f, 0, 2, 0.01f) KV_CATEGORY(GeneratorECGHRV, "VirtualDevices") KV_SHOWN_WHEN(GeneratorECGHRV, "SignalType:ECG") KV_PRECISION(GeneratorECGHRV, "1")
    KV_SETTING_NUMBER(int, GeneratorSamplingRate, 125, 10, 2000, 1) KV_CATEGORY(GeneratorSamplingRate, "VirtualDevices") KV_UNIT(GeneratorSamplingRate, "Hz")
    KV_SETTING_NUMBER(float, GeneratorBaseFrequency, 10.0f, 0, 100, 0.1f) KV_CATEGORY(GeneratorBaseFrequency, "VirtualDevices") KV_UNIT(GeneratorBaseFrequency, "Hz") KV_SHOWN_WHEN(GeneratorBaseFrequency, "SignalType:!Random&&!ECG") KV_PRECISION(GeneratorBaseFrequency, "1")
    KV_SETTING_NUMBER(float, GeneratorSecondFrequency, 2.0f, 0, 100, 0.1f) KV_CATEGORY(GeneratorSecondFrequency, "VirtualDevices") KV_UNIT(GeneratorSecondFrequency, "Hz") KV_SHOWN_WHEN(GeneratorSecondFrequency, "SignalType:DoubleSine|ModulatedSine") KV_PRECISION(GeneratorSecondFrequency, "1")
    KV_SETTING_NUMBER(float, GeneratorAmplitude, 250.0f, 1, 10000, 0.1f) KV_CATEGORY(GeneratorAmplitude, "VirtualDevices") KV_UNIT(GeneratorAmplitude, "!-µV") KV_PREFIX(GeneratorAmplitude, "!-±") KV_PRECISION(GeneratorAmplitude, "1")
    KV_SETTING_NUMBER(float, GeneratorFrequencyIncrement, 0.0f, 0, 100, 0.1f) KV_CATEGORY(GeneratorFrequencyIncrement, "VirtualDevices") KV_UNIT(GeneratorFrequencyIncrement, "Hz") KV_SHOWN_WHEN(GeneratorFrequencyIncrement, "SignalType:!Random&&!ECG") KV_PRECISION(GeneratorFrequencyIncrement, "1")
    KV_SETTING_TEXT(GeneratorChannelNames, "O1,T3,Fp1,Fp2,T4,O2") KV_CATEGORY(GeneratorChannelNames, "VirtualDevices")
    KV_SETTING_TEXT(EDFPath, "") KV_CATEGORY(EDFPath, "VirtualDevices") KV_SPECIAL_TYPE(EDFPath, "PickFile:*.edf *.bdf")

public:
    explicit VirtualDevicesSettings(QString filepath = QString(), QObject* parent = nullptr);
    ~VirtualDevicesSettings() override;

    // Every value at once; call it on the settings' thread.
    VirtualDeviceValues values() const;
};
