#pragma once

#include "dataservercommand.h"

// "spectrumfrequencies": the bin frequencies of the first core's spectra.
// Not registered: no request reaches it.
class SpectrumFrequencies : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
