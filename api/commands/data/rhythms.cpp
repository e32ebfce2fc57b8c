#include "rhythms.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

#include <QJsonObject>

Rhythms::Rhythms(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

QJsonArray Rhythms::rhythmsToJson(const QList<StandartRhythmSample>& channels)
{
    QJsonArray out;
    for (const StandartRhythmSample& sample : channels) {
        QJsonObject item;
        item.insert(QStringLiteral("alpha"), jsonNumber(double(sample.alpha)));
        item.insert(QStringLiteral("beta"), jsonNumber(double(sample.beta)));
        item.insert(QStringLiteral("theta"), jsonNumber(double(sample.theta)));
        item.insert(QStringLiteral("delta"), jsonNumber(double(sample.delta)));
        item.insert(QStringLiteral("gamma"), jsonNumber(double(sample.gamma)));
        item.insert(QStringLiteral("t"), QJsonValue(sample.timestamp));
        out.append(item);
    }
    return out;
}

bool Rhythms::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const QList<StandartRhythmSample> last = core->getLastStandartRhythms();
    result.insert(QStringLiteral("rhythms"), rhythmsToJson(last));
    return true;
}

QString Rhythms::getDescription() const
{
    return tr("The rhythm shares of the latest spectrum window, per channel");
}

QMap<QString, QString> Rhythms::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> Rhythms::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("rhythms"),
                        tr("One object per channel: \"alpha\", \"beta\", \"theta\", \"delta\", \"gamma\" "
                           "(percent) and \"t\" (ms since the epoch)")}});
}
