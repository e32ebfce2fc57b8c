#include "basedatacommand.h"

#include "commandjson.h"

BaseDataCommand::BaseDataCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool BaseDataCommand::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    // The reader copies under the core's lock; the JSON is built after it is released.
    const QList<QList<float>> data = getData(core);
    result.insert(QStringLiteral("data"), channelDataToJson(data));
    return true;
}
