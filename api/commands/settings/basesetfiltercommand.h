#pragma once

#include "basedudedecorenodecommand.h"
#include "filtervalues.h"

// The common body of "setlpf", "sethpf" and "setbsf": reads "value" (hertz,
// "." as decimal point, 0 to 100, 0 switches the filter off), puts it in
// place of the command's own filter on the node's core and stores it in the
// setting of that filter. The other filters of the core stay as they are.
class BaseSetFilterCommand : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

    QMap<QString, QString> getArgumentDescriptions() const override;

    // The value as this command accepts it: a finite number from 0 to 100
    // written in the C locale. False after writing the refusal under "error".
    static bool parseFilterValue(const QString& text, float* value, QJsonObject& result);

protected:
    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;

    // The command's own filter among the four.
    virtual float& ownFilter(FilterValues& values) const = 0;
    // Stores the command's own filter value into the application setting of
    // the same name.
    virtual void applyFilterValue(float lpf, float hpf, float bsf, float bsf2) = 0;
};
