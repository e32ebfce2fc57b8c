#pragma once

#include "spectrumgrabcommand.h"

// "grabspectrum": the spectra collected in data grab mode since the previous
// call (taken and cleared) and the spectrum parameters.
class GrabSpectrum : public SpectrumGrabCommand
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
