#pragma once

#include "basedudedecorenodecommand.h"

// "addlogitem": one item in the running recording's event log (a start
// answered before it has begun that recording by then). Given while nothing
// records, the core keeps it for a recording started within
// EventLog::PendingItemKeepMs. Needs no connected
// device, so a recording whose device was lost still takes it.
class AddLogItem : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
