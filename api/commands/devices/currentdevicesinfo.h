#pragma once

#include "dataservercommand.h"

// "currentdevicesinfo": the device status of every slot's core.
class CurrentDevicesInfo : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
