#include "setlpf.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"

void SetLPF::applyFilterValue(float lpf, float, float, float)
{
    if (KelvoraSettings* settings = context()->settings())
        settings->setLPF(lpf);
}

QString SetLPF::getDescription() const
{
    return tr("Sets the low-pass filter of the node and stores it in the settings");
}
