#include "basedatacommand.h"

#include "jsontext.h"
#include "replydraft.h"

BaseDataCommand::BaseDataCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool BaseDataCommand::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    // The reader copies under the core's lock; the text is written after it
    // is released (off the main thread when it is long).
    QList<QList<float>> data = getData(core);
    const qsizetype size = JsonText::channelDataSizeHint(data);
    insertBuiltLater(
        result, QStringLiteral("data"),
        [data = std::move(data)](QByteArray& out) { JsonText::appendChannelData(out, data); }, size);
    return true;
}
