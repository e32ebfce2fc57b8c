#include "pauserecord.h"

#include "dudedecore.h"

bool PauseRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    // Run before the answer, under the core's lock and after the starts answered before it: the
    // pause is the recording's they began, and what follows the answer finds it paused. One
    // already paused by its user stays so.
    if (core->pauseRecord() || core->isRecording())
        return true;
    result.insert(QStringLiteral("error"), QStringLiteral("Record has not been started"));
    return false;
}

QString PauseRecord::getDescription() const
{
    return tr("Pauses the recording (the one a start answered before it began); answers once it is paused");
}
