#pragma once

#include "dataservercommand.h"

// "version": the application's version, the API's HTTP port and the interface language.
class Version : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
