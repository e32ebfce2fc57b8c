#pragma once

#include "basedudedecorenodecommand.h"

// "bci": the meditation and concentration indexes as whole numbers (-1
// before the first value) and the value of every visible custom index that
// has one, under its name. Needs a started device.
class BCI : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit BCI(ApplicationContext* context, QObject* parent = nullptr, HTWSCommandCategory* category = nullptr);

    // Writes the keys of "bci" for one core into result (also used by "bcis").
    static void writeIndexes(DudedeCore* core, QJsonObject& result);

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;
};
