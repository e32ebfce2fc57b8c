#pragma once

#include "basedudedecorenodecommand.h"

// "continuerecord": ends the user's pause before it answers, under the core's
// lock (a start posted before it runs first). It needs an open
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
