#include "setdatastoragetime.h"

#include "applicationcontext.h"
#include "dudedecore.h"

bool SetDataStorageTime::processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QVariant text = requiredArgumentOrError(args, this, referrer, QStringLiteral("value"), result);
    if (!text.isValid())
        return false;
    bool ok = false;
    const int seconds = text.toString().toInt(&ok, 10);
    if (!ok || seconds < 1 || seconds > 3600) {
        result.insert(QStringLiteral("error"), QStringLiteral("Provide a number between 1 and 3600 seconds"));
        return false;
    }
    // All cores or none: a core whose histories would pass the memory budget
    // refuses, and those changed before it take their old time back.
    QList<QPair<DudedeCore*, int>> changed;
    for (int slot = 0; slot < context()->coreCount(); ++slot) {
        DudedeCore* core = context()->core(slot);
        if (!core)
            continue;
        const int before = core->getStorageTimeSeconds();
        QString error;
        if (!core->setStorageTimeSeconds(seconds, &error)) {
            for (const auto& [done, previous] : std::as_const(changed))
                done->setStorageTimeSeconds(previous);
            result.insert(QStringLiteral("error"), error);
            return false;
        }
        changed.append({core, before});
    }
    return true;
}

QString SetDataStorageTime::getDescription() const
{
    return tr("Sets how many seconds of samples, spectra and indexes every node keeps");
}

QMap<QString, QString> SetDataStorageTime::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("value"), tr("Seconds, a whole number from 1 to 3600")}});
}
