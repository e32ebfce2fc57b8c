#pragma once

#include "dataservercommand.h"

class OvSettings;

// "setsettings": sets one setting by name (ignoring case) from text: "key"
// and "value", on the application settings or, with "type" "virtualdevices",
// on the virtual device settings; with an HTTP body, the body is the value
// of the application setting "key". Secret settings are never set,
// write-protected ones only from the window's page bridge, and "EDFPath" only
// to a file inside the data folder. A number outside the setting's range is
// stored at its nearest end; the answer (still true) then carries the stored
// "value" and a "note" saying so.
class SetSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    bool processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                QByteArray& body) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;

private:
    bool setValue(OvSettings* target, const QString& key, QString value, Referrer referrer, QJsonObject& result);
};
