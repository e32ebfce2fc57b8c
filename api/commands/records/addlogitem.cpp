/*
 * Handles "addlogitem": it checks the item, hands it to the core with the current local time, and
 * turns a refusal into an error text. The length check comes from EventLog before the core is
 * asked, so an over-long item is refused whether or not a recording runs.
 */
#include "addlogitem.h"

#include "dudedecore.h"

#include <QDateTime>

bool AddLogItem::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const auto text = args.constFind(QStringLiteral("text"));
    // A "text" argument that is present but empty passes; only a missing one is refused.
    if (text == args.cend()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Provide 'text' parameter"));
        return false;
    }
    const QString type = args.value(QStringLiteral("type"));
    // EventLog::logItemTooLong returns an empty text when type and text fit, and otherwise the
    // reason, which is answered as it is.
    const QString tooLong = EventLog::logItemTooLong(type, text.value());
    if (!tooLong.isEmpty()) {
        result.insert(QStringLiteral("error"), tooLong);
        return false;
    }
    if (core->addLogItem(text.value(), type, QDateTime::currentDateTime()))
        return true;
    // The text depends on whether a recording runs. While recording, false means the log write
    // failed. Otherwise the text gives the keep time as PendingItemKeepMs divided down to whole
    // seconds.
    result.insert(QStringLiteral("error"),
                  core->isRecording()
                      ? QStringLiteral("The event log could not be written")
                      : QStringLiteral("Record has not been started: the item is kept for a recording started "
                                       "within %1 s")
                            .arg(EventLog::PendingItemKeepMs / 1000));
    return false;
}

QString AddLogItem::getDescription() const
{
    return tr("Adds an item to the running recording's event log (the recording of a start answered before "
              "it); while nothing records, the item is kept for a recording started within %1 s, and answered "
              "false")
        .arg(EventLog::PendingItemKeepMs / 1000);
}

QMap<QString, QString> AddLogItem::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Device slot, 0 by default")},
        {QStringLiteral("text"), tr("The item's value")},
        {QStringLiteral("type"), tr("The item's type, such as User; type and text together at most %1 bytes "
                                    "(UTF-8)")
                                     .arg(EventLog::MaxItemBytes)},
    });
}
