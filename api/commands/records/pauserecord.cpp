#include "pauserecord.h"

#include "dudedecore.h"

bool PauseRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    if (!core->isRecording()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Record has not been started"));
        return false;
    }
    // The core ignores a pause that does not fit its state when it runs.
    QMetaObject::invokeMethod(core, [core] { core->pauseRecord(); }, Qt::QueuedConnection);
    return true;
}

QString PauseRecord::getDescription() const
{
    return tr("Pauses the recording; answers before it has paused");
}
