#pragma once

#include "basedudedecorenodecommand.h"

// "enabledatagrabmode": switches data grab mode on in the core's own thread
// (posted; the answer comes at once, so the mode is on shortly after it).
class EnableDataGrabMode : public BaseDudedeCoreNodeCommand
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
