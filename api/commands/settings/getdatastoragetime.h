#pragma once

#include "dataservercommand.h"

// "getdatastoragetime": how many seconds of data the first core keeps.
class GetDataStorageTime : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
