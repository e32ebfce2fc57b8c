#pragma once

#include "basesetfiltercommand.h"

// "setbsf": the band-stop filter of the node's core and the setting BSF.
class SetBSF : public BaseSetFilterCommand
{
    Q_OBJECT
public:
    using BaseSetFilterCommand::BaseSetFilterCommand;

    QString getDescription() const override;

protected:
    float& ownFilter(FilterValues& values) const override { return values.bsf; }
    void applyFilterValue(float lpf, float hpf, float bsf, float bsf2) override;
};
