#pragma once

#include "dataservercommand.h"

// "openlink": opens an http or https link ("path") with the desktop's browser.
class OpenLink : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    // Links may carry tokens.
    bool isSecret() const override { return true; }
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
};
