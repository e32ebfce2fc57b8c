#pragma once

#include <QtGlobal>

// How much memory this process holds, for budgets that bound how far one piece
// of work may grow it (the script formulas' watchdog). Callable from any thread.
class ProcessMemory
{
public:
    // Resident memory in bytes (the working set on Windows); -1 when the
    // platform does not tell.
    static qint64 residentBytes();
};
