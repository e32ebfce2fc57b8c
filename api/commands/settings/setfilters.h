#pragma once

#include "dataservercommand.h"

// "setfilters": puts the filters of the first core back to 40, 2, 50 and 0 Hz
// (low-pass, high-pass, band-stop, second band-stop) and stores them in the
// filter settings.
class SetFilters : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
