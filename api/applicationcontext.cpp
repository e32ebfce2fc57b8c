#include "applicationcontext.h"

int ApplicationContext::coreIndex(const DudedeCore* core) const
{
    if (!core)
        return -1;
    for (int slot = 0; slot < coreCount(); ++slot) {
        if (this->core(slot) == core)
            return slot;
    }
    return -1;
}
