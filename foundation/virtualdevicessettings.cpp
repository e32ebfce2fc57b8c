#include "virtualdevicessettings.h"

VirtualDevicesSettings::VirtualDevicesSettings(QString filepath, QObject* parent)
    : OvSettings(filepath, true, parent, XML)
{
}

VirtualDevicesSettings::~VirtualDevicesSettings() = default;
