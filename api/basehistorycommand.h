#pragma once

#include "basedudedecorenodecommand.h"

#include "rhythmnormsample.h"

#include <QList>

// The base of the index-history commands: "history" holds one object per
// sample, {"t": ms since the epoch, "v": the smoothed index value}. Checks:
// NeedsDevice and NeedsGrabMode. Lives on the main thread.
class BaseHistoryCommand : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit BaseHistoryCommand(ApplicationContext* context, QObject* parent = nullptr,
                                HTWSCommandCategory* category = nullptr);

protected:
    // The samples of the core in slot nodeIndex (context()->core(nodeIndex)),
    // copied by the core under its lock.
    virtual QList<RhythmNormSample> getHistory(int nodeIndex) = 0;

    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
