#pragma once

#include "basedudedecorenodecommand.h"

// "getdeviceinfo": one found device, chosen by "id" (index) or "sn" (part of its name).
class GetDeviceInfo : public BaseDudedeCoreNodeCommand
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
