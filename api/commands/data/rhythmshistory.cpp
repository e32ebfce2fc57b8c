#include "rhythmshistory.h"

#include "commandjson.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"
#include "rhythms.h"

RhythmsHistory::RhythmsHistory(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice | NeedsGrabMode, context, parent, category)
{ }

bool RhythmsHistory::processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                        QMap<QString, QString>&)
{
    qint64 skipped = 0;
    const QList<QList<StandartRhythmSample>> entries = core->grabLastStandartRhythms(referrer.reader(), &skipped);
    QJsonArray history;
    for (const QList<StandartRhythmSample>& entry : entries)
        history.append(Rhythms::rhythmsToJson(entry));
    result.insert(QStringLiteral("history"), history);
    insertSkipped(result, skipped);
    return true;
}

QString RhythmsHistory::getDescription() const
{
    return tr("The rhythm shares of every spectrum window since the previous call") + QLatin1Char(' ') +
        grabModeNeededNote();
}

QMap<QString, QString> RhythmsHistory::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> RhythmsHistory::getReturnsDescriptions() const
{
    QMap<QString, QString> returns = createArgs({{QStringLiteral("history"),
                                                  tr("One array per window, holding one object per channel as "
                                                     "'rhythms' does")}});
    returns.insert(skippedReturnDescription(tr("windows")));
    return returns;
}
