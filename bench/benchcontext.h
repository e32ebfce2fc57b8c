#pragma once

#include "dudedecore.h"
#include "nullapplicationcontext.h"

// The application as the data commands see it: one core.
class OneCoreContext : public NullApplicationContext
{
public:
    explicit OneCoreContext(DudedeCore* core)
        : m_core(core)
    {
    }
    int coreCount() const override { return 1; }
    DudedeCore* core(int slot) const override { return slot == 0 ? m_core : nullptr; }

private:
    DudedeCore* m_core;
};
