#include "grabrawdata.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<QList<float>> GrabRawData::getData(DudedeCore* core)
{
    return core->grabOriginalData();
}

QString GrabRawData::getDescription() const
{
    return tr("The re-referenced, unfiltered samples since the previous call, per channel (needs data grab mode)");
}

QMap<QString, QString> GrabRawData::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> GrabRawData::getReturnsDescriptions() const
{
    return createArgs(
        {{QStringLiteral("data"), tr("One array of samples (microvolts, cut to hundredths) per channel")}});
}
