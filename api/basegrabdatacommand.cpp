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
    // Written straight as text (the same text the object model gives): a page
    // asks every 30 ms, so the main thread writes these numbers all the time.
    insertChannelData(result, QStringLiteral("data"), getData(core, referrer.reader(), &skipped));
    insertSkipped(result, skipped);
    return true;
}
