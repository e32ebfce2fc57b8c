#include "basegrabdatacommand.h"

#include "commandjson.h"

BaseGrabDataCommand::BaseGrabDataCommand(ApplicationContext* context, QObject* parent,
                                         HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool BaseGrabDataCommand::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                             QMap<QString, QString>&)
{
    if (m_checkGrabMode && checkDataGrabMode(core, result))
        return false;
    const QList<QList<float>> data = getData(core);
    result.insert(QStringLiteral("data"), channelDataToJson(data));
    return true;
}
