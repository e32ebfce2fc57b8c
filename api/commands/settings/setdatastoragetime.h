#pragma once

#include "dataservercommand.h"

// "setdatastoragetime": how many seconds of data every core keeps (1 to 3600).
class SetDataStorageTime : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
};
