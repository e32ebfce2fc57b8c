#include "continuerecord.h"

#include "dudedecore.h"

bool ContinueRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    if (!core->isRecording()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Record has not been started"));
        return false;
    }
    // While the device is lost the core lifts only the user's pause; the
    // recording goes on when the device is back.
    QMetaObject::invokeMethod(core, [core] { core->continueRecord(QStringLiteral("PAUSED")); },
                              Qt::QueuedConnection);
    return true;
}

QString ContinueRecord::getDescription() const
{
    return tr("Continues a paused recording; answers before it goes on");
}
