#pragma once

#include "basedudedecorenodecommand.h"

// "stoprecord": stops the node's recording and returns its files as Base64.
// It needs an open recording, not a connected device, so a recording whose
// device was lost can still be stopped; a recording that already ended on a
// failed write hands over its files and the reason.
class StopRecord : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
