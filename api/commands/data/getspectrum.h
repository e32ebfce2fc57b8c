#pragma once

#include "spectrumgrabcommand.h"

// "getspectrum": the spectra collected in data grab mode over the storage
// time (kept, not cleared) and the spectrum parameters.
class GetSpectrum : public SpectrumGrabCommand
{
    Q_OBJECT
public:
    using SpectrumGrabCommand::SpectrumGrabCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;

protected:
    bool getSpectrum(DudedeCore* core, Referrer referrer, QJsonObject& result) override;
    QMap<QString, QString> getSpectrumReturnsDescriptions() const override;
};
