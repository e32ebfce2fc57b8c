#pragma once

#include "basesetfiltercommand.h"

// "sethpf": the high-pass filter of the node's core and the setting HPF.
class SetHPF : public BaseSetFilterCommand
{
    Q_OBJECT
public:
    using BaseSetFilterCommand::BaseSetFilterCommand;

    QString getDescription() const override;

protected:
    float& ownFilter(FilterValues& values) const override { return values.hpf; }
    void applyFilterValue(float lpf, float hpf, float bsf, float bsf2) override;
};
