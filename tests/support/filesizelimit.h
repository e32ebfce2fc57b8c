#pragma once

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// Caps the size of every file the process writes (a full disk, as a writer
// sees it) until it goes out of scope. `active` is false when the limit could
// not be set.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        limited.rlim_cur = rlim_t(bytes);
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active = false;

private:
    struct rlimit old {};
    void (*previous)(int) = nullptr;
};
