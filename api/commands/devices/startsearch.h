#pragma once

#include "basedudedecorenodecommand.h"

// "startsearch": starts a device search on the node's slot; the search is
// posted to the core's thread and the command answers at once.
class StartSearch : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
