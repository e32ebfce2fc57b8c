#include "rawdata.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<QList<float>> RawData::getData(DudedeCore* core)
{
    return core->getRawData();
}

QString RawData::getDescription() const
{
    return tr("The re-referenced, unfiltered samples of the storage time, per channel");
}

QMap<QString, QString> RawData::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> RawData::getReturnsDescriptions() const
{
    return createArgs(
        {{QStringLiteral("data"), tr("One array of samples (microvolts, cut to hundredths) per channel")}});
}
