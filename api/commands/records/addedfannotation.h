#pragma once

#include "basedudedecorenodecommand.h"

// "addedfannotation": an annotation in the running recording's EDF+ file and
// event log, at "pos" ms of recording time (the front end's marker keys send
// the key's time, so a late command still marks the right place) or now. The
// answer says where it went: "pos", "inFile", "paused" (placed at the pause
// point), and "error" with result false when it is not in the file. Given
// before a recording starts, the core keeps it for the start (it lands at the
// file's beginning when the start follows within 5 s). Needs no connected
// device, so a recording whose device was lost still takes it. "pos" and
// "duration" are read as numbers, given as text or as JSON numbers (a decimal
// is rounded to the ms); only a text that is not a number reads as 0.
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
