#include "basehistorycommand.h"

#include "applicationcontext.h"

#include <QJsonArray>
#include <QJsonObject>

BaseHistoryCommand::BaseHistoryCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice | NeedsGrabMode, context, parent, category)
{
}

bool BaseHistoryCommand::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                            QMap<QString, QString>&)
{
    const QList<RhythmNormSample> samples = getHistory(context()->coreIndex(core));
    QJsonArray history;
    for (const RhythmNormSample& sample : samples) {
        QJsonObject item;
        item.insert(QStringLiteral("t"), QJsonValue(sample.timestamp));
        item.insert(QStringLiteral("v"), jsonNumber(double(sample.average)));
        history.append(item);
    }
    result.insert(QStringLiteral("history"), history);
    return true;
}
