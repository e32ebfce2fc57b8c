#include "filtereddata.h"

#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<QList<float>> FilteredData::getData(DudedeCore* core)
{
    return core->getFilteredData();
}

QString FilteredData::getDescription() const
{
    return tr("The filtered samples of the storage time, per channel");
}

QMap<QString, QString> FilteredData::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> FilteredData::getReturnsDescriptions() const
{
    return createArgs(
        {{QStringLiteral("data"), tr("One array of samples (microvolts, cut to hundredths) per channel")}});
}
