#include "bci.h"

#include "commandjson.h"
#include "custombcialgorithm.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

BCI::BCI(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{ }

void BCI::writeIndexes(DudedeCore* core, QJsonObject& result)
{
    result.insert(QStringLiteral("meditation"),
                  wholeTowardZero(double(core->getLastMetaIndexResult(DudedeCore::Meditation).average)));
    result.insert(QStringLiteral("concentration"),
                  wholeTowardZero(double(core->getLastMetaIndexResult(DudedeCore::Concentration).average)));

    // Copies taken under the core's lock. The algorithm objects belong to the
    // application model on this (the main) thread, so reading their names and
    // visibility here is safe.
    const QMap<QString, double> values = core->getCustomValues();
    const QList<CustomBCIAlgorithm*> algorithms = core->getCustomAlgoritms();
    for (const CustomBCIAlgorithm* algorithm : algorithms) {
        if (!algorithm->visibleToControl())
            continue;
        const QString name = algorithm->name();
        const auto it = values.constFind(name);
        if (it != values.cend())
            result.insert(name, hundredthsDownward(it.value()));
    }
}

bool BCI::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    writeIndexes(core, result);
    return true;
}

QString BCI::getDescription() const
{
    return tr("The meditation, concentration and custom index values of a device");
}

QMap<QString, QString> BCI::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> BCI::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("meditation"), tr("Meditation index 0..100 as a whole number, -1 before the first value")},
        {QStringLiteral("concentration"),
         tr("Concentration index 0..100 as a whole number, -1 before the first value")},
        {QStringLiteral("<custom index name>"),
         tr("Value of each visible custom index that has one, rounded down to hundredths")},
    });
}
