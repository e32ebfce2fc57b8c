#pragma once

#include "basedudedecorenodecommand.h"

// "currentdeviceinfo": the device status of the node's core; true while its
// device delivers data.
class CurrentDeviceInfo : public BaseDudedeCoreNodeCommand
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
