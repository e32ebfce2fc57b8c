#include "basegrabdatacommand.h"

#include "commandjson.h"

BaseGrabDataCommand::BaseGrabDataCommand(ApplicationContext* context, QObject* parent,
                                         HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool BaseGrabDataCommand::processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                             QMap<QString, QString>&)
{
    if (m_checkGrabMode && checkDataGrabMode(core, result))
        return false;
    qint64 skipped = 0;
    const QList<QList<float>> data = getData(core, referrer.reader(), &skipped);
    result.insert(QStringLiteral("data"), channelDataToJson(data));
    insertSkipped(result, skipped);
    return true;
}
