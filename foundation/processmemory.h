#pragma once

#include <QtGlobal>

// How much memory this process holds and the machine has, for budgets that
// bound how far one piece of work may grow it (the script formulas' watchdog,
// the cores' histories). Callable from any thread.
class ProcessMemory
{
public:
    // Resident memory in bytes (the working set on Windows); -1 when the
    // platform does not tell.
    static qint64 residentBytes();
    // The machine's physical memory in bytes; -1 when the platform does not tell.
    static qint64 physicalBytes();
};
