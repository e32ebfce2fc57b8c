#pragma once

#include "dataservercommand.h"

// "existingfiles": a small file store, the folder "files" of the web front
// end's folder: create and clean folders, write and remove files, list them.
// Not registered in the server, so no request reaches it; kept for the day it
// is. Every name stays inside the store.
class ExistingFiles : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool isSecret() const override { return true; }
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    bool processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                QByteArray& body) override;
    QString getDescription() const override;

private:
    // The store (created when missing); empty when there is no web folder.
    QString store() const;
    bool run(QJsonObject& result, QMap<QString, QString>& args, const QByteArray* body);
};
