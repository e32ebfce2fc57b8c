// The table of open files and the plain I/O both halves of the library use.

#include "edflibinternal.h"

#include <cerrno>

#include <unistd.h>

namespace EdfFileLibrary {

namespace detail {

std::mutex& tableMutex()
{
    static std::mutex mutex;
    return mutex;
}

Slot* slots()
{
    static Slot table[MaxOpenFiles];
    return table;
}

int& openCount()
{
    static int count = 0;
    return count;
}

int freeSlotLocked()
{
    for (int i = 0; i < MaxOpenFiles; ++i) {
        if (!slots()[i].used())
            return i;
    }
    return -1;
}

bool pathOpenLocked(const std::string& path)
{
    for (int i = 0; i < MaxOpenFiles; ++i) {
        const Slot& s = slots()[i];
        if ((s.writer && s.writer->path == path) || (s.reader && s.reader->path == path))
            return true;
    }
    return false;
}

WriteHandle* writeHandle(int handle)
{
    if (handle < 0 || handle >= MaxOpenFiles)
        return nullptr;
    return slots()[handle].writer.get();
}

ReadHandle* readHandle(int handle)
{
    if (handle < 0 || handle >= MaxOpenFiles)
        return nullptr;
    return slots()[handle].reader.get();
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAllAt(int fd, void* data, std::size_t size, std::int64_t offset)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace detail

using namespace detail;

int closeFile(int handle, std::vector<edf_write_annotation_struct>* unstored)
{
    if (handle < 0 || handle >= MaxOpenFiles)
        return ErrGeneric;
    std::unique_ptr<WriteHandle> writer;
    std::unique_ptr<ReadHandle> reader;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        Slot& slot = slots()[handle];
        if (!slot.used())
            return ErrGeneric;
        writer = std::move(slot.writer);
        reader = std::move(slot.reader);
        --openCount();
    }
    if (unstored)
        unstored->clear();
    if (writer)
        return closeWriteHandle(*writer, unstored);
    closeReadHandle(*reader);
    return 0;
}

int openFileCount()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    return openCount();
}

} // namespace EdfFileLibrary
