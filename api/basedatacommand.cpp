#include "basedatacommand.h"

#include "commandjson.h"

BaseDataCommand::BaseDataCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool BaseDataCommand::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    // The reader copies under the core's lock; the text is written after it
    // is released (off the main thread when it is long).
    insertChannelData(result, QStringLiteral("data"), getData(core));
    return true;
}
