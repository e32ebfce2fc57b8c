#include "processmemory.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>

qint64 ProcessMemory::residentBytes()
{
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1;
    return qint64(counters.WorkingSetSize);
}

qint64 ProcessMemory::physicalBytes()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return -1;
    return qint64(status.ullTotalPhys);
}
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

qint64 ProcessMemory::residentBytes()
{
    // Plain system calls: this runs on a watchdog thread every few
    // milliseconds while a formula is evaluated.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? qint64(resident) * page : -1;
}

qint64 ProcessMemory::physicalBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? qint64(pages) * page : -1;
}
#endif
