#include "grabspectrum.h"

#include "commandjson.h"
#include "datacommanddescriptions.h"
#include "dudedecore.h"

bool GrabSpectrum::getSpectrum(DudedeCore* core, Referrer referrer, QJsonObject& result)
{
    // Copied under the core's lock; the JSON is built after it is released.
    qint64 skipped = 0;
    const auto spectra = core->grabSpectrumData(referrer.reader(), &skipped);
    result.insert(QStringLiteral("spectrum"), spectrumHistoryToJson(spectra));
    insertSkipped(result, skipped);
    return true;
}

QString GrabSpectrum::getDescription() const
{
    return tr("The spectra computed since the previous call, with the spectrum parameters.") + QLatin1Char(' ') +
        grabModeNote;
}

QMap<QString, QString> GrabSpectrum::getArgumentDescriptions() const
{
    return nodeArgumentDescriptions();
}

QMap<QString, QString> GrabSpectrum::getSpectrumReturnsDescriptions() const
{
    QMap<QString, QString> returns =
        createArgs({{QStringLiteral("spectrum"),
                     tr("Array of {\"t\": ms since the epoch, \"d\": one array of amplitudes per channel}")}});
    returns.insert(skippedReturnDescription(tr("spectra")));
    return returns;
}
