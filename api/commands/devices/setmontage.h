#pragma once

#include "basedudedecorenodecommand.h"

// "setmontage": renames the montage channels of the node's core ("channelnames",
// comma-separated, one name per channel); refused while the core records.
class SetMontage : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    SetMontage(ApplicationContext* context, QObject* parent = nullptr, HTWSCommandCategory* category = nullptr);
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
