#pragma once

#include "dataservercommand.h"

// "screeninfo": the screens of the desktop with their geometry and density.
class ScreenInfo : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
