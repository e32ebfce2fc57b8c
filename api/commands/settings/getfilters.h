#pragma once

#include "basedudedecorenodecommand.h"

// "getfilters": the four filter frequencies of the node's core.
class GetFilters : public BaseDudedeCoreNodeCommand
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
