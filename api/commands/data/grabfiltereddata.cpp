#include "grabfiltereddata.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<QList<float>> GrabFilteredData::getData(DudedeCore* core, quint64 reader, qint64* skipped)
{
    return core->grabFilteredData(reader, skipped);
}

QString GrabFilteredData::getDescription() const
{
    return tr("The filtered samples since the previous call, per channel (needs data grab mode)");
}

QMap<QString, QString> GrabFilteredData::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> GrabFilteredData::getReturnsDescriptions() const
{
    QMap<QString, QString> returns = createArgs(
        {{QStringLiteral("data"), tr("One array of samples (microvolts, cut to hundredths) per channel")}});
    returns.insert(skippedReturnDescription(tr("samples per channel")));
    return returns;
}
