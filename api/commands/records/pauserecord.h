#pragma once

#include "basedudedecorenodecommand.h"

// "pauserecord": pauses the recording before it answers, under the core's lock
// (a start posted before it runs first, so it pauses that one). It needs an open
// recording, not a connected device: a recording whose device was lost is
// still paused and continued by its user.
class PauseRecord : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QString getDescription() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
