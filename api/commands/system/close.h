#pragma once

#include "dataservercommand.h"

// "close": ends the application (exit code 0); the answer may not reach the client.
class Close : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
};
