#pragma once

#include "basedudedecorenodecommand.h"

// "addedfannotation": an annotation in the running recording's EDF+ file and
// event log. Given before a recording starts, the core keeps it for the start
// (it lands at the file's beginning when the start follows within 5 s). Needs
// no connected device, so a recording whose device was lost still takes it.
class AddEDFAnnotation : public BaseDudedeCoreNodeCommand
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
