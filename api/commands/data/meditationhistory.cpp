#include "meditationhistory.h"

#include "applicationcontext.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

QList<RhythmNormSample> MeditationHistory::getHistory(int nodeIndex)
{
    DudedeCore* core = context()->core(nodeIndex);
    return core ? core->grabMetaIndexData(DudedeCore::Meditation) : QList<RhythmNormSample>();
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
    return createArgs(
        {{QStringLiteral("history"), tr("Array of {\"t\": time in ms since the epoch, \"v\": smoothed index value}")}});
}
