#include "rhythmshistory.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"
#include "rhythms.h"

RhythmsHistory::RhythmsHistory(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice | NeedsGrabMode, context, parent, category)
{ }

bool RhythmsHistory::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const QList<QList<StandartRhythmSample>> entries = core->grabLastStandartRhythms();
    QJsonArray history;
    for (const QList<StandartRhythmSample>& entry : entries)
        history.append(Rhythms::rhythmsToJson(entry));
    result.insert(QStringLiteral("history"), history);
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
    return createArgs({{QStringLiteral("history"),
                        tr("One array per window, holding one object per channel as "
                           "'rhythms' does")}});
}
