#pragma once

#include "dataservercommand.h"

#include <QJsonObject>

// "getuserrecords": the recordings of the data folder whose event log names
// their user, with the identity items of that log.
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
};
