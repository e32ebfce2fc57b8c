#include "versioninfo.h"

void VersionInfo::registerMetaType()
{
    qRegisterMetaType<VersionInfo>("VersionInfo");
}
