#include "concentrationhistory.h"

#include "applicationcontext.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<RhythmNormSample> ConcentrationHistory::getHistory(int nodeIndex, quint64 reader, qint64* skipped)
{
    DudedeCore* core = context()->core(nodeIndex);
    return core ? core->grabMetaIndexData(DudedeCore::Concentration, reader, skipped) : QList<RhythmNormSample>();
}

QString ConcentrationHistory::getDescription() const
{
    return tr("The concentration index values since the previous call") + QLatin1Char(' ') + grabModeNeededNote();
}

QMap<QString, QString> ConcentrationHistory::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> ConcentrationHistory::getReturnsDescriptions() const
{
    QMap<QString, QString> returns = createArgs(
        {{QStringLiteral("history"), tr("Array of {\"t\": time in ms since the epoch, \"v\": smoothed index value}")}});
    returns.insert(skippedReturnDescription(tr("values")));
    return returns;
}
