#include "sethpf.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"

void SetHPF::applyFilterValue(float, float hpf, float, float)
{
    if (KelvoraSettings* settings = context()->settings())
        settings->setHPF(hpf);
}

QString SetHPF::getDescription() const
{
    return tr("Sets the high-pass filter of the node and stores it in the settings");
}
