#include "grabrawdata.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<QList<float>> GrabRawData::getData(DudedeCore* core, quint64 reader, qint64* skipped)
{
    return core->grabOriginalData(reader, skipped);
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
    QMap<QString, QString> returns = createArgs(
        {{QStringLiteral("data"), tr("One array of samples (microvolts, cut to hundredths) per channel")}});
    returns.insert(skippedReturnDescription(tr("samples per channel")));
    return returns;
}
