#pragma once

#include "dataservercommand.h"

// "controloptions": the controls a client can show: the proportional ones,
// then the discrete ones, each with its colour.
class ControlOptions : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
