/*
 * Confines file operations to one folder. The folder is opened once as a descriptor, and each name
 * a caller passes is split by FileUtilities::nameParts and resolved relative to that descriptor
 * without following symbolic links. On Linux this uses openat2, and elsewhere, or where openat2 is
 * refused, a component-by-component openat walk. Removal, recursive removal, atomic replacement
 * and no-replace rename all work through a descriptor of the parent folder. Failures come back as
 * false or -1, with a text in the optional error string. Systems without POSIX descriptors fall
 * back to Qt path calls under the stored path. Two process-wide atomics, the forced walk and the
 * folder-made observer, are shared by all instances.
 */
#include "confinedfolder.h"

#include "fileutilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <atomic>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace {

// When true, openBeneath uses the component walk even where openat2 exists.
std::atomic<bool> componentWalkForced{false};
// Called once for each part in makeFolders; null means no call.
std::atomic<ConfinedFolder::FolderMadeObserver> folderMadeObserver{nullptr};

// Sets the optional error text and returns false, so callers can write return fail(...).
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

#ifdef Q_OS_UNIX

// Folders on the way are opened only to be walked through.
#ifdef O_PATH
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH, a folder on the way must be readable to be opened.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// ELOOP and EXDEV get texts naming the confinement checks that raise them; other codes use
// strerror.
QString errnoText(int code)
{
    if (code == ELOOP)
        return QStringLiteral("a symbolic link is on the way");
    if (code == EXDEV)
        return QStringLiteral("the name leads out of the folder");
    return QString::fromLocal8Bit(std::strerror(code));
}

bool failErrno(QString* error)
{
    return fail(error, errnoText(errno));
}

// Owns one file descriptor and closes it on destruction or reset; release hands it back without
// closing it.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// `relative` (components joined by "/") opened under `dirfd` without leaving
// it and without following a link at any component, the last included.
int openBeneath(int dirfd, const QStringList& parts, int flags, mode_t mode)
{
#if defined(Q_OS_LINUX) && defined(SYS_openat2)
    // Set once openat2 proves unavailable; from then on, every call in the process walks
    // components.
    static std::atomic<bool> missing{false};
    if (!componentWalkForced.load() && !missing.load()) {
        open_how how {};
        how.flags = quint64(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        // RESOLVE_BENEATH fails with EXDEV on a name that leads out of dirfd, and
        // RESOLVE_NO_SYMLINKS fails with ELOOP at any link.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const QByteArray path = QFile::encodeName(parts.join(QLatin1Char('/')));
        const long fd = ::syscall(SYS_openat2, dirfd, path.constData(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        // An older kernel, or a sandbox that forbids the call: the walk below.
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        missing.store(true);
    }
#endif
    // The walk works on a duplicate, so the caller's dirfd is never closed by the Descriptor.
    Descriptor current(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -1;
    // Each part but the last must be a folder and is opened with O_NOFOLLOW, so a link on the way
    // fails with ELOOP. For "a/b/c.txt" it opens a, then b, then c.txt under b.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts.at(i));
        const int next = ::openat(current.get(), part.constData(), FolderFlags);
        if (next < 0)
            return -1;
        current.reset(next);
    }
    const QByteArray last = QFile::encodeName(parts.last());
    // The last part gets O_NOFOLLOW too, and mode counts only when the flags create the file.
    return ::openat(current.get(), last.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Removes the entry `name` of the folder `parent`, a folder with all it holds;
// every step is relative to a descriptor and follows no link.
bool removeTreeAt(int parent, const QByteArray& name, int depth)
{
    // AT_SYMLINK_NOFOLLOW makes a link seen as itself, so it is unlinked below, never followed.
    struct stat st {};
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.constData(), 0) == 0;
    // Beyond 128 nested levels the removal stops with ELOOP.
    if (depth > 128) {
        errno = ELOOP;
        return false;
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The names are all collected before any is removed, so deleting does not disturb the
    // directory stream.
    QList<QByteArray> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            entries.append(entryName);
    }
    bool ok = true;
    for (const QByteArray& entry : std::as_const(entries))
        ok = removeTreeAt(::dirfd(dir), entry, depth + 1) && ok;
    // closedir may change errno, so the error from a failed child is kept for the caller.
    const int saved = errno;
    ::closedir(dir);
    if (!ok) {
        errno = saved;
        return false;
    }
    // The folder itself goes only once its content is gone.
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

int flagsOf(ConfinedFolder::Mode mode)
{
    // CreateNew uses O_EXCL, so an existing name fails; Append creates a missing file; Update
    // needs an existing one.
    switch (mode) {
    case ConfinedFolder::Mode::Read:
        return O_RDONLY;
    case ConfinedFolder::Mode::CreateNew:
        return O_WRONLY | O_CREAT | O_EXCL;
    case ConfinedFolder::Mode::Append:
        return O_WRONLY | O_CREAT | O_APPEND;
    case ConfinedFolder::Mode::Update:
        return O_RDWR;
    }
    return O_RDONLY;
}

#endif // Q_OS_UNIX

QIODevice::OpenMode qtModeOf(ConfinedFolder::Mode mode)
{
    // Mirrors flagsOf on the Qt side: Update is ExistingOnly, matching O_RDWR without O_CREAT.
    switch (mode) {
    case ConfinedFolder::Mode::Read:
        return QIODevice::ReadOnly;
    case ConfinedFolder::Mode::CreateNew:
        return QIODevice::WriteOnly | QIODevice::NewOnly;
    case ConfinedFolder::Mode::Append:
        return QIODevice::WriteOnly | QIODevice::Append;
    case ConfinedFolder::Mode::Update:
        return QIODevice::ReadWrite | QIODevice::ExistingOnly;
    }
    return QIODevice::ReadOnly;
}

} // namespace

ConfinedFolder::ConfinedFolder(const QString& path)
{
    // An empty path opens nothing and leaves every member as initialised.
    if (path.isEmpty())
        return;
    m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The canonical path lets nameOf also accept paths given in their resolved form.
    m_canonical = QFileInfo(m_path).canonicalFilePath();
#ifdef Q_OS_UNIX
    // The folder itself is configuration, not a client's name: its own path
    // may pass through links.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The object is valid only if the folder opened.
    m_valid = m_fd >= 0;
#else
    m_valid = QFileInfo(m_path).isDir();
#endif
}

ConfinedFolder::~ConfinedFolder()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void ConfinedFolder::setComponentWalkForced(bool forced)
{
    componentWalkForced.store(forced);
}

void ConfinedFolder::setFolderMadeObserver(FolderMadeObserver observer)
{
    folderMadeObserver.store(observer);
}

QString ConfinedFolder::nameOf(const QString& absolutePath) const
{
    // Strips the folder's prefix, trying the stored path and then the canonical one. With root
    // "/data/kv", "/data/kv/a/b.txt" gives "a/b.txt"; the root itself or a path outside it gives
    // an empty string.
    const QString path = QDir::cleanPath(absolutePath);
    for (const QString& root : {m_path, m_canonical}) {
        if (root.isEmpty())
            continue;
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        if (path.size() > prefix.size() && path.startsWith(prefix))
            return path.mid(prefix.size());
    }
    return {};
}

ConfinedFolder::Place ConfinedFolder::place() const
{
#ifdef Q_OS_UNIX
    struct stat held {};
    // An st_nlink of 0 means the held folder was deleted while still open.
    if (m_fd < 0 || ::fstat(m_fd, &held) != 0 || held.st_nlink == 0)
        return Place::Removed;
    struct stat there {};
    // If the path now names another file, or nothing, the held folder still exists but is no
    // longer at its path.
    if (::stat(QFile::encodeName(m_path).constData(), &there) != 0 || there.st_dev != held.st_dev
        || there.st_ino != held.st_ino)
        return Place::Moved;
    return Place::AtItsPath;
#else
    return QFileInfo(m_path).isDir() ? Place::AtItsPath : Place::Removed;
#endif
}

QString ConfinedFolder::plainPath(const QStringList& parts) const
{
    // Used only in the non-Unix branches; the result is a plain path, resolved as any path is.
    return m_path + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

#ifdef Q_OS_UNIX
int ConfinedFolder::openParent(const QStringList& parts) const
{
    // A single part lies directly in the folder, so the parent is a duplicate of the folder's
    // descriptor, and the caller closes it.
    if (parts.size() < 2)
        return ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    // Every part but the last is opened as a folder through openBeneath.
    return openBeneath(m_fd, parts.mid(0, parts.size() - 1), FolderFlags & ~O_NOFOLLOW, 0);
}
#endif

int ConfinedFolder::openDescriptor(const QString& name, Mode mode, QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened")), -1;
    // An empty list from nameParts ends the call with -1, leaving whatever error text nameParts
    // set.
    const QStringList parts = FileUtilities::nameParts(name, error);
    if (parts.isEmpty())
        return -1;
#ifdef Q_OS_UNIX
    // 0644 applies only when the mode creates the file, and the umask narrows it.
    const int fd = openBeneath(m_fd, parts, flagsOf(mode), 0644);
    if (fd < 0)
        failErrno(error);
    return fd;
#else
    Q_UNUSED(mode);
    fail(error, QStringLiteral("not available on this system"));
    return -1;
#endif
}

bool ConfinedFolder::open(const QString& name, Mode mode, QFile& file, QString* error,
                          QIODevice::OpenMode extra) const
{
#ifdef Q_OS_UNIX
    const int fd = openDescriptor(name, mode, error);
    if (fd < 0)
        return false;
    // NewOnly is dropped because O_EXCL has already made creation exclusive. On success QFile owns
    // the descriptor; on failure it is closed here.
    if (!file.open(fd, (qtModeOf(mode) | extra) & ~QIODevice::NewOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(error, file.errorString());
    }
    return true;
#else
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened"));
    const QStringList parts = FileUtilities::nameParts(name, error);
    if (parts.isEmpty())
        return false;
    const QString path = plainPath(parts);
    // Only the final path is checked for being a link.
    if (QFileInfo(path).isSymLink())
        return fail(error, QStringLiteral("a symbolic link is on the way"));
    file.setFileName(path);
    return file.open(qtModeOf(mode) | extra) || fail(error, file.errorString());
#endif
}

bool ConfinedFolder::remove(const QString& name, QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened"));
    const QStringList parts = FileUtilities::nameParts(name, error);
    if (parts.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    // The entry is removed relative to its parent's descriptor, which was reached without
    // following links.
    Descriptor parent(openParent(parts));
    if (parent.get() < 0)
        return failErrno(error);
    const QByteArray last = QFile::encodeName(parts.last());
    // Without AT_REMOVEDIR a folder stays; a link goes itself, never what it names.
    if (::unlinkat(parent.get(), last.constData(), 0) != 0)
        return failErrno(error);
    return true;
#else
    QFile file(plainPath(parts));
    return file.remove() || fail(error, file.errorString());
#endif
}

bool ConfinedFolder::removeTree(const QString& name, QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened"));
    const QStringList parts = FileUtilities::nameParts(name, error);
    if (parts.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    Descriptor parent(openParent(parts));
    // A failure to open the parent and a failure in the removal both report errno.
    if (parent.get() < 0 || !removeTreeAt(parent.get(), QFile::encodeName(parts.last()), 0))
        return failErrno(error);
    return true;
#else
    const QString path = plainPath(parts);
    // A link or a plain file is removed as itself; only a real folder is removed with its content.
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
        return QFile::remove(path) || fail(error, QStringLiteral("cannot remove"));
    return QDir(path).removeRecursively() || fail(error, QStringLiteral("cannot remove"));
#endif
}

bool ConfinedFolder::makeFolders(const QString& name, QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened"));
    const QStringList parts = FileUtilities::nameParts(name, error);
    if (parts.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    // Each part is created if missing, and an existing one is accepted. Each is then opened
    // without following links, so an existing link in the chain stops the walk.
    Descriptor current(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return failErrno(error);
    for (const QString& part : parts) {
        const QByteArray encoded = QFile::encodeName(part);
        if (::mkdirat(current.get(), encoded.constData(), 0777) != 0 && errno != EEXIST)
            return failErrno(error);
        // The observer runs for every part, whether made now or already there, before that part is
        // opened.
        if (const FolderMadeObserver observer = folderMadeObserver.load(std::memory_order_relaxed))
            observer();
        const int next = ::openat(current.get(), encoded.constData(), FolderFlags);
        if (next < 0)
            return failErrno(error);
        current.reset(next);
    }
    return true;
#else
    // mkpath creates the whole chain in one call.
    return QDir().mkpath(plainPath(parts)) || fail(error, QStringLiteral("cannot create the folder"));
#endif
}

int ConfinedFolder::openItself(QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened")), -1;
#ifdef Q_OS_UNIX
    // Opening "." under the held descriptor gives a fresh descriptor of the same folder, which the
    // caller must close.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failErrno(error);
    return fd;
#else
    fail(error, QStringLiteral("not available on this system"));
    return -1;
#endif
}

bool ConfinedFolder::writeAtomically(const QString& name, const QByteArray& data, QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened"));
    const QStringList parts = FileUtilities::nameParts(name, error);
    if (parts.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    Descriptor parent(openParent(parts));
    if (parent.get() < 0)
        return failErrno(error);
    const QByteArray last = QFile::encodeName(parts.last());
    QByteArray temporary;
    Descriptor fd;
    // Up to 16 random names are tried. Only EEXIST leads to another try; any other error ends the
    // loop at once.
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        // Not built from the file's name: a name as long as the file system takes must still get one.
        temporary = ".kv-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        // O_EXCL with O_NOFOLLOW makes the temporary always a new file, never an existing file or
        // a link; the umask narrows 0666.
        fd.reset(::openat(parent.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666));
        if (fd.get() < 0 && errno != EEXIST)
            break;
    }
    if (fd.get() < 0)
        return failErrno(error);
    // Each failure after the temporary exists removes it. A code of 0 stands for a write that made
    // no progress.
    auto discard = [&](int code) {
        ::unlinkat(parent.get(), temporary.constData(), 0);
        return fail(error, code ? errnoText(code) : QStringLiteral("short write"));
    };
    // Written unbuffered and whole: a short write at a full disk is a failure, never success.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.constData() + done, size_t(data.size() - done));
        // An interrupted write is retried from the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return discard(n < 0 ? errno : 0);
        done += n;
    }
    // The data is synced before the rename, so the name never points at contents that are not yet
    // on disk.
    if (::fsync(fd.get()) != 0)
        return discard(errno);
    // The descriptor is released first, so close runs only once and its error is checked.
    if (::close(fd.release()) != 0)
        return discard(errno);
    // renameat replaces the entry at the name, a link included, and never follows it.
    if (::renameat(parent.get(), temporary.constData(), parent.get(), last.constData()) != 0)
        return discard(errno);
    return true;
#else
    QSaveFile file(plainPath(parts));
    // Unbuffered, so write reports the whole count or a failure before commit renames the file.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size() && file.commit())
        return true;
    return fail(error, file.error() == QFileDevice::NoError ? QStringLiteral("short write") : file.errorString());
#endif
}

bool ConfinedFolder::renameNew(const QString& from, const QString& to, QString* error) const
{
    if (!m_valid)
        return fail(error, QStringLiteral("the folder cannot be opened"));
    const QStringList fromParts = FileUtilities::nameParts(from, error);
    const QStringList toParts = FileUtilities::nameParts(to, error);
    if (fromParts.isEmpty() || toParts.isEmpty())
        return false;
    // Both names must have the same folders: "a/x" to "a/y" passes, while "a/x" to "b/x" is
    // refused.
    if (fromParts.mid(0, fromParts.size() - 1) != toParts.mid(0, toParts.size() - 1))
        return fail(error, QStringLiteral("the names lie in different folders"));
#ifdef Q_OS_UNIX
    Descriptor parent(openParent(toParts));
    if (parent.get() < 0)
        return failErrno(error);
    const QByteArray source = QFile::encodeName(fromParts.last());
    const QByteArray target = QFile::encodeName(toParts.last());
#ifdef Q_OS_LINUX
    // With this flag, renameat2 fails with EEXIST when the target exists. EINVAL or ENOSYS means
    // the flag or the call is unsupported, and the code falls through to linkat.
    if (::syscall(SYS_renameat2, parent.get(), source.constData(), parent.get(), target.constData(),
                  1u /* RENAME_NOREPLACE */)
        == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return failErrno(error);
#endif
    // Without renameat2's flag: a second name that fails on an existing entry, then the first one goes.
    if (::linkat(parent.get(), source.constData(), parent.get(), target.constData(), 0) != 0)
        return failErrno(error);
    ::unlinkat(parent.get(), source.constData(), 0);
    return true;
#else
    // QFile::rename returns false when the target name already exists, so an existing file is not
    // replaced.
    QFile file(plainPath(fromParts));
    return file.rename(plainPath(toParts)) || fail(error, file.errorString());
#endif
}
