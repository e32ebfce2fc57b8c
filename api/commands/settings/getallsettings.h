#pragma once

#include "dataservercommand.h"

// "getallsettings": the visible, editable application and virtual device
// settings with their capabilities (secret ones never listed), their texts in
// the program's language or, on request, in another one it carries.
class GetAllSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
