// The table of open files and the plain I/O both halves of the library use.

#include "edflibinternal.h"

#include <atomic>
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

namespace {

// Moves all of `size` bytes through `transfer` (one read or write call on
// the remaining bytes, at the running offset where there is one): short
// transfers and interrupted calls go on, an error or end of file stops.
template<typename Byte, typename Transfer>
bool transferAll(Byte* p, std::size_t size, std::int64_t offset, Transfer transfer, std::size_t* done = nullptr)
{
    while (size > 0) {
        const ssize_t n = transfer(p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
        if (done)
            *done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset)
{
    std::size_t written = 0;
    return writeAllAt(fd, data, size, offset, written);
}

bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset, std::size_t& written)
{
    written = 0;
    beforeFileChange();
    return transferAll(
        static_cast<const char*>(data), size, offset,
        [fd](const char* p, std::size_t n, std::int64_t at) { return ::pwrite(fd, p, n, static_cast<off_t>(at)); },
        &written);
}

bool readAllAt(int fd, void* data, std::size_t size, std::int64_t offset)
{
    return transferAll(static_cast<char*>(data), size, offset, [fd](char* p, std::size_t n, std::int64_t at) {
        return ::pread(fd, p, n, static_cast<off_t>(at));
    });
}

} // namespace detail

using namespace detail;

namespace {
std::atomic<FileChangeObserver> fileChangeObserver{nullptr};
} // namespace

void setFileChangeObserver(FileChangeObserver observer)
{
    fileChangeObserver.store(observer);
}

void beforeFileChange()
{
    if (const FileChangeObserver observer = fileChangeObserver.load(std::memory_order_relaxed))
        observer();
}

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
