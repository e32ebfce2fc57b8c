#include "enabledatagrabmode.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

bool EnableDataGrabMode::processNodeCommand(DudedeCore* core, Referrer, QJsonObject&, QMap<QString, QString>&)
{
    QMetaObject::invokeMethod(core, [core] { core->enableDataGrabMode(true); }, Qt::QueuedConnection);
    return true;
}

QString EnableDataGrabMode::getDescription() const
{
    return tr("Starts collecting the grab buffers and histories of a device (on shortly after the answer)");
}

QMap<QString, QString> EnableDataGrabMode::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}
