#pragma once

#include "dataservercommand.h"

// "getallsettings": the visible, editable application and virtual device
// settings with their capabilities (secret ones never listed).
class GetAllSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
