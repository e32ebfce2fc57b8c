#pragma once

#include "basedudedecorenodecommand.h"

// "addfiletorecord": writes an extra file beside the running (or the last)
// recording of the node, named by its base name and the given extension. The
// content comes from "body" (text, or Base64 with "format" "base64") or from
// an HTTP request body. Needs no connected device, so a recording whose
// device was lost still takes files.
class AddFileToRecord : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
    bool processNodeCommandWithBody(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                    QMap<QString, QString>& args, QByteArray& body) override;

private:
    // The extension, or empty after writing the refusal.
    static QString extensionOrError(const QMap<QString, QString>& args, QJsonObject& result);
    static bool write(DudedeCore* core, const QString& extension, const QByteArray& content, QJsonObject& result);
};
