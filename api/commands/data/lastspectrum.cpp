#include "lastspectrum.h"

#include "commandjson.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

bool LastSpectrum::getSpectrum(DudedeCore* core, Referrer, QJsonObject& result)
{
    // Copied under the core's lock; the text is written after it is released.
    insertChannelData(result, QStringLiteral("spectrum"), core->getLastSpectrum());
    return true;
}

QString LastSpectrum::getDescription() const
{
    return tr("The latest amplitude spectrum of every channel, with the spectrum parameters.") + QLatin1Char(' ') +
        grabModeNote;
}

QMap<QString, QString> LastSpectrum::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> LastSpectrum::getSpectrumReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("spectrum"), tr("One array of amplitudes per channel")}});
}
