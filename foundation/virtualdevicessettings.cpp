/*
 * Holds the settings of a virtual signal source in an XML file at the given path. values() gathers
 * all of them into one VirtualDeviceValues record.
 */
#include "virtualdevicessettings.h"

VirtualDevicesSettings::VirtualDevicesSettings(QString filepath, QObject* parent)
    : OvSettings(filepath, true, parent, XML)
{
}

VirtualDevicesSettings::~VirtualDevicesSettings() = default;

VirtualDeviceValues VirtualDevicesSettings::values() const
{
    // Each field is read through its getter and returned by value, so the record keeps the values
    // as they were at this call.
    VirtualDeviceValues v;
    v.enabled = getIsEnabled();
    v.signalType = getSignalType();
    v.ecgBpm = getGeneratorECGbpm();
    v.ecgHrv = getGeneratorECGHRV();
    v.samplingRate = getGeneratorSamplingRate();
    v.baseFrequency = getGeneratorBaseFrequency();
    v.secondFrequency = getGeneratorSecondFrequency();
    v.amplitude = getGeneratorAmplitude();
    v.frequencyIncrement = getGeneratorFrequencyIncrement();
    v.channelNames = getGeneratorChannelNames();
    v.edfPath = getEDFPath();
    return v;
}
