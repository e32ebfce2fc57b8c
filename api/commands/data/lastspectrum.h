#pragma once

#include "spectrumgrabcommand.h"

// "lastspectrum": the latest spectrum of every channel and the spectrum
// parameters (refused, like the other spectrum commands, without grab mode).
class LastSpectrum : public SpectrumGrabCommand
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
