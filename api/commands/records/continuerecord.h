#pragma once

#include "basedudedecorenodecommand.h"

// "continuerecord": posted to the core's thread; answers at once. It needs an open
// recording, not a connected device: a recording whose device was lost is
// still paused and continued by its user.
class ContinueRecord : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QString getDescription() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
