#pragma once

#include "basedudedecorenodecommand.h"

#include <QList>

// The base of the commands that take what a core's grab buffers collected
// since the asking reader's previous grab (referrer.reader()) and answer it
// under "data" (channelDataToJson), with "skipped" when the reader lost samples.
// Checks: NeedsDevice, then (while checkGrabMode() is set, the default) grab
// mode; a refused request takes nothing. Lives on the main thread.
class BaseGrabDataCommand : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit BaseGrabDataCommand(ApplicationContext* context, QObject* parent = nullptr,
                                 HTWSCommandCategory* category = nullptr);

    bool checkGrabMode() const { return m_checkGrabMode; }

protected:
    void setCheckGrabMode(bool on) { m_checkGrabMode = on; }

    // One list of samples per channel: what `reader` has not taken yet,
    // taken by the core under its lock; *skipped gets what it lost.
    virtual QList<QList<float>> getData(DudedeCore* core, quint64 reader, qint64* skipped) = 0;

    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;

private:
    bool m_checkGrabMode = true;
};
