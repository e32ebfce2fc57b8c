#include "concentration.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

Concentration::Concentration(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool Concentration::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const RhythmNormSample sample = core->getLastMetaIndexResult(DudedeCore::Concentration);
    result.insert(QStringLiteral("concentration"), jsonNumber(double(sample.average)));
    return true;
}

QString Concentration::getDescription() const
{
    return tr("The latest concentration index of a device");
}

QMap<QString, QString> Concentration::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> Concentration::getReturnsDescriptions() const
{
    return createArgs(
        {{QStringLiteral("concentration"), tr("Smoothed index value 0..100, -1 before the first value")}});
}
