#pragma once

#include "basedudedecorenodecommand.h"

// "disabledatagrabmode": switches data grab mode off at once (under the
// core's lock, between two blocks). What was collected stays.
class DisableDataGrabMode : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
