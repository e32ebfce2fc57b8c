#include "setbsf.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"

void SetBSF::applyFilterValue(float, float, float bsf, float)
{
    if (KelvoraSettings* settings = context()->settings())
        settings->setBSF(bsf);
}

QString SetBSF::getDescription() const
{
    return tr("Sets the band-stop filter of the node and stores it in the settings");
}
