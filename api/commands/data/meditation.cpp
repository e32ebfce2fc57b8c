#include "meditation.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

Meditation::Meditation(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

bool Meditation::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const RhythmNormSample sample = core->getLastMetaIndexResult(DudedeCore::Meditation);
    result.insert(QStringLiteral("meditation"), jsonNumber(double(sample.average)));
    return true;
}

QString Meditation::getDescription() const
{
    return tr("The latest meditation index of a device");
}

QMap<QString, QString> Meditation::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> Meditation::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("meditation"), tr("Smoothed index value 0..100, -1 before the first value")}});
}
