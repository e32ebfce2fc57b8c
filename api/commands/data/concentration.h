#pragma once

#include "basedudedecorenodecommand.h"

// "concentration": the core's latest smoothed concentration index (0..100,
// -1 before the first sample). Needs a started device.
class Concentration : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit Concentration(ApplicationContext* context, QObject* parent = nullptr,
                           HTWSCommandCategory* category = nullptr);

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
