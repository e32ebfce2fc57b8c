#pragma once

#include "basedudedecorenodecommand.h"

#include "rhythmnormsample.h"

#include <QList>

// The base of the index-history commands: "history" holds one object per
// sample, {"t": ms since the epoch, "v": the smoothed index value}, taken
// per reader (referrer.reader()), with "skipped" when the reader lost some. Checks:
// NeedsDevice and NeedsGrabMode. Lives on the main thread.
class BaseHistoryCommand : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit BaseHistoryCommand(ApplicationContext* context, QObject* parent = nullptr,
                                HTWSCommandCategory* category = nullptr);

protected:
    // The samples of the core in slot nodeIndex (context()->core(nodeIndex))
    // that `reader` has not taken yet, taken by the core under its lock;
    // *skipped gets how many it lost.
    virtual QList<RhythmNormSample> getHistory(int nodeIndex, quint64 reader, qint64* skipped) = 0;

    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
