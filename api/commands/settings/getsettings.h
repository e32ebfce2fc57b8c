#pragma once

#include "dataservercommand.h"

// "getsettings": the value of one application setting, named exactly ("key").
class GetSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
