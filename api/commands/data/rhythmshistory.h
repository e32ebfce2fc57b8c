#pragma once

#include "basedudedecorenodecommand.h"

// "rhythmshistory": the rhythm shares of every spectrum window collected in
// data grab mode since the previous call (taken and cleared).
class RhythmsHistory : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit RhythmsHistory(ApplicationContext* context, QObject* parent = nullptr,
                            HTWSCommandCategory* category = nullptr);

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
