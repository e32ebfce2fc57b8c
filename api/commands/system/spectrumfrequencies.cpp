#include "spectrumfrequencies.h"

#include "applicationcontext.h"
#include "basedudedecorenodecommand.h"
#include "commandjson.h"
#include "dudedecore.h"

bool SpectrumFrequencies::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    DudedeCore* core = context()->core(0);
    if (!core) {
        result.insert(QStringLiteral("error"), BaseDudedeCoreNodeCommand::noSuchNodeText());
        return false;
    }
    if (BaseDudedeCoreNodeCommand::checkDeviceStarted(core, result))
        return false;
    QJsonArray frequencies;
    for (float frequency : core->getCurrentSpectrumFrequencies())
        frequencies.append(hundredthsTowardZero(frequency));
    result.insert(QStringLiteral("spectrum"), frequencies);
    return true;
}

QString SpectrumFrequencies::getDescription() const
{
    return tr("The frequencies of the spectrum bins of the first node");
}

QMap<QString, QString> SpectrumFrequencies::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("spectrum"), tr("Frequency of every bin in Hz")}});
}
