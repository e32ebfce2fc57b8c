#pragma once

#include "basedudedecorenodecommand.h"

#include <QList>

// The base of the commands that answer a core's per-channel samples under
// "data" (channelDataToJson). Checks: NeedsDevice. Lives on the main thread.
class BaseDataCommand : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit BaseDataCommand(ApplicationContext* context, QObject* parent = nullptr,
                             HTWSCommandCategory* category = nullptr);

protected:
    // One list of samples per channel: a copy the core made under its lock.
    virtual QList<QList<float>> getData(DudedeCore* core) = 0;

    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
