#pragma once

#include "basedudedecorenodecommand.h"

// "startdevice": starts a found device, chosen by "id" or "sn", with an optional
// channel count; the start is posted to the core's thread and the command
// answers at once (the outcome shows in "currentdeviceinfo").
class StartDevice : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
