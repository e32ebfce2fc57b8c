#include "disabledatagrabmode.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

bool DisableDataGrabMode::processNodeCommand(DudedeCore* core, Referrer, QJsonObject&, QMap<QString, QString>&)
{
    core->enableDataGrabMode(false);
    return true;
}

QString DisableDataGrabMode::getDescription() const
{
    return tr("Stops collecting the grab buffers and histories of a device");
}

QMap<QString, QString> DisableDataGrabMode::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}
