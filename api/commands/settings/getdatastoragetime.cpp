#include "getdatastoragetime.h"

#include "applicationcontext.h"
#include "basedudedecorenodecommand.h"
#include "dudedecore.h"

bool GetDataStorageTime::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    DudedeCore* core = context()->core(0);
    if (!core) {
        result.insert(QStringLiteral("error"), BaseDudedeCoreNodeCommand::noSuchNodeText());
        return false;
    }
    result.insert(QStringLiteral("storageTime"), core->getStorageTimeSeconds());
    return true;
}

QString GetDataStorageTime::getDescription() const
{
    return tr("How many seconds of samples, spectra and indexes the first node keeps");
}

QMap<QString, QString> GetDataStorageTime::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("storageTime"), tr("Seconds")}});
}
