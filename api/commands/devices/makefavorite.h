#pragma once

#include "dataservercommand.h"

// "makefavorite": remembers the favourite device by name (at least four letters);
// the application may start it when a search finds it.
class MakeFavorite : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;
};
