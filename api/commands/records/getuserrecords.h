#pragma once

#include "dataservercommand.h"

#include <QJsonObject>

// "getuserrecords": the recordings of the data folder whose event log names
// their user, with the identity items of that log. A recording writes those
// items as the first lines of its log, so only the log's head is read: a
// long log (annotations of hours, or a file grown on purpose) costs no more
// than a short one on the main thread.
class GetUserRecords : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

    // The items "GUID", "User", "Date", "Timestamp" (all needed) and "Device"
    // (when present) of an event log's text; empty when a needed one is missing.
    static QJsonObject identityItems(const QByteArray& logText);

    // How much of each log is read: its whole lines within this many bytes.
    static constexpr qint64 MaxLogHeadBytes = 64 * 1024;
};
