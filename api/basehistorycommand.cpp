#include "basehistorycommand.h"

#include "applicationcontext.h"
#include "commandjson.h"

#include <QJsonArray>
#include <QJsonObject>

BaseHistoryCommand::BaseHistoryCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice | NeedsGrabMode, context, parent, category)
{
}

bool BaseHistoryCommand::processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                            QMap<QString, QString>&)
{
    qint64 skipped = 0;
    const QList<RhythmNormSample> samples = getHistory(context()->coreIndex(core), referrer.reader(), &skipped);
    QJsonArray history;
    for (const RhythmNormSample& sample : samples) {
        QJsonObject item;
        item.insert(QStringLiteral("t"), QJsonValue(sample.timestamp));
        item.insert(QStringLiteral("v"), jsonNumber(double(sample.average)));
        history.append(item);
    }
    result.insert(QStringLiteral("history"), history);
    insertSkipped(result, skipped);
    return true;
}
