#include "continuerecord.h"

#include "dudedecore.h"

bool ContinueRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    // Run before the answer, as "pauserecord". While the device is lost the core lifts only the
    // user's pause; the recording goes on when the device is back.
    if (core->continueRecord(QStringLiteral("PAUSED")) || core->isRecording())
        return true;
    result.insert(QStringLiteral("error"), QStringLiteral("Record has not been started"));
    return false;
}

QString ContinueRecord::getDescription() const
{
    return tr("Continues a paused recording; answers once it goes on (while its device is lost, it goes on "
              "when the device is back)");
}
