#include "getspectrum.h"

#include "commandjson.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

bool GetSpectrum::getSpectrum(DudedeCore* core, Referrer, QJsonObject& result)
{
    // Copied under the core's lock; the JSON is built after it is released.
    const auto spectra = core->getSpectrumData();
    result.insert(QStringLiteral("spectrum"), spectrumHistoryToJson(spectra));
    return true;
}

QString GetSpectrum::getDescription() const
{
    return tr("The spectra of the storage time, with the spectrum parameters.") + QLatin1Char(' ') + grabModeNote;
}

QMap<QString, QString> GetSpectrum::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> GetSpectrum::getSpectrumReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("spectrum"),
                        tr("Array of {\"t\": ms since the epoch, \"d\": one array of amplitudes per channel}")}});
}
