#include "keepawake.h"

#ifdef Q_OS_WIN
#include <windows.h>

namespace {
// The request belongs to the calling thread and stays in force until the
// thread asks otherwise; there is nothing to withdraw.
class WindowsKeepAwake : public KeepAwake
{
public:
    void keepAwake() override { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED); }
    void release() override {}
};
} // namespace

std::unique_ptr<KeepAwake> KeepAwake::createDefault()
{
    return std::make_unique<WindowsKeepAwake>();
}
#else
#include "dbuskeepawake.h"

std::unique_ptr<KeepAwake> KeepAwake::createDefault()
{
    return std::make_unique<DBusKeepAwake>();
}
#endif
