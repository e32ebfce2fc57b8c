#include "meditationhistory.h"

#include "applicationcontext.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<RhythmNormSample> MeditationHistory::getHistory(int nodeIndex, quint64 reader, qint64* skipped)
{
    DudedeCore* core = context()->core(nodeIndex);
    return core ? core->grabMetaIndexData(DudedeCore::Meditation, reader, skipped) : QList<RhythmNormSample>();
}

QString MeditationHistory::getDescription() const
{
    return tr("The meditation index values since the previous call") + QLatin1Char(' ') + grabModeNeededNote();
}

QMap<QString, QString> MeditationHistory::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> MeditationHistory::getReturnsDescriptions() const
{
    QMap<QString, QString> returns = createArgs(
        {{QStringLiteral("history"), tr("Array of {\"t\": time in ms since the epoch, \"v\": smoothed index value}")}});
    returns.insert(skippedReturnDescription(tr("values")));
    return returns;
}
