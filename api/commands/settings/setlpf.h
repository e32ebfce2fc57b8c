#pragma once

#include "basesetfiltercommand.h"

// "setlpf": the low-pass filter of the node's core and the setting LPF.
class SetLPF : public BaseSetFilterCommand
{
    Q_OBJECT
public:
    using BaseSetFilterCommand::BaseSetFilterCommand;

    QString getDescription() const override;

protected:
    float& ownFilter(FilterValues& values) const override { return values.lpf; }
    void applyFilterValue(float lpf, float hpf, float bsf, float bsf2) override;
};
