#include "recordingjournal.h"

#include "confinedfolder.h"
#include "edffilelibrary.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray FirstLine = QByteArrayLiteral("kelvora recording journal 1\n");
const QString EntrySuffix = QStringLiteral(".open");
const QByteArray CreateKeyword = QByteArrayLiteral("create");
// A keyword of its own: a program that knows only "create" lines (an older copy) must not take the
// log for a signal file and settle it as one; it skips the line, and the log's identity line too.
const QByteArray CreateLogKeyword = QByteArrayLiteral("create-log");
const QByteArray IdentityKeyword = QByteArrayLiteral("identity");

QString entryPath(const QString& name)
{
    return RecordingJournal::folderName() + u'/' + name;
}

bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool readAll(int fd, QByteArray& out)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, n);
    }
}

bool writeAll(int fd, const char* data, qsizetype size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

// The bytes of one record, from the whole header; 0 when the header breaks the format.
qint64 recordBytes(int fd, const EdfFileLibrary::FixedHeader& header)
{
    const int count = header.signalCount;
    if (count < 1 || header.headerSize != 256 * (count + 1))
        return 0;
    // The samples per record of each signal: 8 characters each, after 216 bytes of the other fields per signal.
    const qsizetype offset = 256 + qsizetype(count) * 216;
    QByteArray fields(qsizetype(count) * 8, '\0');
    if (::pread(fd, fields.data(), size_t(fields.size()), off_t(offset)) != ssize_t(fields.size()))
        return 0;
    qint64 samples = 0;
    for (int i = 0; i < count; ++i) {
        long long n = 0;
        if (!EdfFileLibrary::parseInteger(fields.constData() + i * 8, 8, &n) || n < 1)
            return 0;
        samples += n;
    }
    return samples * (header.bdf ? 3 : 2);
}

// When the file was made (ns since the epoch), where the file system keeps it, else 0: an inode
// number freed by a removal and given to the next new file does not make that file the same.
quint64 birthOf(int fd)
{
#ifdef STATX_BTIME
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME))
        return quint64(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
#endif
    Q_UNUSED(fd);
    return 0;
}

struct Closer
{
    int fd;
    ~Closer() { ::close(fd); }
};

// Whether the file open as `fd` is the one `file` identifies (device, inode, birth): the file the
// recording made, not one put at its name since. `st` receives its state.
bool isNotedFile(int fd, const RecordingJournal::File& file, struct stat& st)
{
    return file.identified && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_dev) == file.device
           && quint64(st.st_ino) == file.inode && birthOf(fd) == file.birth;
}

// The identity an "identity" line gives `file`.
void readIdentity(const QList<QByteArray>& fields, RecordingJournal::File& file)
{
    bool deviceRead = false;
    bool inodeRead = false;
    bool birthRead = false;
    file.device = fields.at(2).toULongLong(&deviceRead);
    file.inode = fields.at(3).toULongLong(&inodeRead);
    file.birth = fields.at(4).toULongLong(&birthRead);
    file.identified = deviceRead && inodeRead && birthRead;
}

// Appends `line` to the journal entry open as `entry`, on the disk before the step it announces:
// a power cut cannot leave the file without its note.
bool appendLine(int entry, const QByteArray& line, QString* error)
{
    EdfFileLibrary::beforeFileChange();
    const off_t end = ::lseek(entry, 0, SEEK_END);
    if (end < 0 || !writeAll(entry, line.constData(), line.size(), end) || ::fdatasync(entry) != 0)
        return failWith(error, errnoText());
    return true;
}

// Notes in the entry open as `entry` the identity of the file `name`, open as `descriptor`, and
// gives it to `file`.
bool noteIdentityIn(int entry, const QString& name, int descriptor, RecordingJournal::File& file, QString* error)
{
    struct stat st {};
    if (::fstat(descriptor, &st) != 0)
        return failWith(error, errnoText());
    file.device = quint64(st.st_dev);
    file.inode = quint64(st.st_ino);
    file.birth = birthOf(descriptor);
    if (!appendLine(entry,
                    IdentityKeyword + '\t' + name.toUtf8() + '\t' + QByteArray::number(file.device) + '\t'
                        + QByteArray::number(file.inode) + '\t' + QByteArray::number(file.birth) + '\n',
                    error))
        return false;
    file.identified = true;
    return true;
}

// Creates the new file `name` in `folder` as the one the entry open as `entry` notes, each step
// noted before it is taken: created under a temporary name, its identity noted, then given its
// name, never over an existing entry (two recordings must not overwrite each other, nor a
// recording the user's file). Its descriptor, open for writing, with `made` as the entry notes it;
// -1 with the reason in *error, nothing left but the entry's lines.
int createNotedIn(int entry, const ConfinedFolder& folder, const QByteArray& keyword, const QString& name,
                  RecordingJournal::File& made, QString* error)
{
    made.name = name;
    made.temporaryName = RecordingJournal::temporaryNameFor(name);
    if (!appendLine(entry, keyword + '\t' + name.toUtf8() + '\t' + made.temporaryName.toUtf8() + '\n', error))
        return -1;
    const int created = folder.openDescriptor(made.temporaryName, ConfinedFolder::Mode::CreateNew, error);
    if (created < 0)
        return -1;
    bool named = noteIdentityIn(entry, name, created, made, error);
    if (named) {
        EdfFileLibrary::beforeFileChange();
        named = folder.renameNew(made.temporaryName, name, error);
    }
    if (!named) {
        ::close(created);
        folder.remove(made.temporaryName);
        return -1;
    }
    return created;
}

// A lock (flock) on the data folder itself, which stays while its journal folder comes and goes:
// taken shared by a start from before it makes the journal folder until its new entry there is
// locked, exclusive for the folder's removal. Released when this goes.
class DataFolderLock
{
public:
    DataFolderLock(const ConfinedFolder& folder, int operation) : fd(folder.openItself())
    {
        if (fd < 0)
            return;
        int result = 0;
        do
            result = ::flock(fd, operation);
        while (result != 0 && errno == EINTR);
        held = result == 0;
    }
    ~DataFolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    bool isHeld() const { return held; }
    // The data folder, open for reading.
    int folderDescriptor() const { return fd; }

private:
    int fd;
    bool held = false;
};

// Whether a start is making its entry in the journal's folder at this moment, or cannot be known
// not to (a file system without flock).
bool mayBeMakingAnEntry(const ConfinedFolder& folder)
{
    return !DataFolderLock(folder, LOCK_EX | LOCK_NB).isHeld();
}

// The journal's folder goes once it holds no entry, but not while a start is making its entry there
// (it would lose the folder between making it and creating the entry in it), nor where that cannot
// be known: an empty folder left is harmless, the next listing or close takes it.
void removeJournalFolderIfEmpty(const ConfinedFolder& folder)
{
    const DataFolderLock removing(folder, LOCK_EX | LOCK_NB);
    if (!removing.isHeld())
        return;
    // Relative to the data folder held, not by its path: a folder moved meanwhile keeps its
    // journal, and nothing at the old path is touched. A folder that holds an entry stays.
    ::unlinkat(removing.folderDescriptor(), QFile::encodeName(RecordingJournal::folderName()).constData(),
               AT_REMOVEDIR);
}

} // namespace

const QString& RecordingJournal::folderName()
{
    static const QString name = QStringLiteral(".kelvora-journal");
    return name;
}

bool RecordingJournal::holdsName(const QString& relativeName)
{
    const QString first = QDir::cleanPath(relativeName).section(u'/', 0, 0, QString::SectionSkipEmpty);
    // Case-blind: on file systems that ignore case the other spellings name the same folder.
    return first.compare(folderName(), Qt::CaseInsensitive) == 0;
}

QString RecordingJournal::nameRefusal()
{
    return QStringLiteral("the folder %1 holds the program's journal of its recordings, not recordings")
        .arg(folderName());
}

RecordingJournal::~RecordingJournal()
{
    if (fd >= 0)
        ::close(fd);
}

QString RecordingJournal::temporaryNameFor(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return name.left(slash + 1) + QStringLiteral(".kv-")
           + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part");
}

bool RecordingJournal::begin(std::shared_ptr<const ConfinedFolder> folder_, const QString& logName, QString* error)
{
    finish();
    folder = std::move(folder_);
    log = logName;
    QString why;
    if (openEntry(&why)) {
        if (append(FirstLine + "log\t" + logName.toUtf8() + '\n', &why))
            return true;
        finish();
    }
    return failWith(error, QStringLiteral("the recordings' journal (%1) cannot be written: %2").arg(folderName(), why));
}

bool RecordingJournal::openEntry(QString* why)
{
    // From before the journal's folder is made until the new entry in it is locked, no listing,
    // close or crash's settling removes the folder (they take this lock exclusively, without
    // waiting). Shared: the starts of several slots do not wait on each other. Where the folder
    // cannot be locked the start goes on.
    const DataFolderLock making(*folder, LOCK_SH);
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!folder->makeFolders(folderName(), why))
            return false;
        const QString name = QString::number(QRandomGenerator::global()->generate64(), 36) + EntrySuffix;
        EdfFileLibrary::beforeFileChange();
        const int created = folder->openDescriptor(entryPath(name), ConfinedFolder::Mode::CreateNew, why);
        // The name was taken (or, where the folder cannot be locked, the folder went with the last
        // entry of another recording): again.
        if (created < 0)
            continue;
        // Locked before anything is written. A listing that took the new file for a crash's first
        // (where the folder cannot be locked) holds its lock, or has removed it (no link left):
        // another name then.
        struct stat st {};
        if (::flock(created, LOCK_EX | LOCK_NB) != 0 || ::fstat(created, &st) != 0 || st.st_nlink == 0) {
            ::close(created);
            continue;
        }
        fd = created;
        entryName = name;
        return true;
    }
    return false;
}

bool RecordingJournal::append(const QByteArray& line, QString* error)
{
    if (fd < 0)
        return failWith(error, QStringLiteral("no journal is open"));
    return appendLine(fd, line, error);
}

bool RecordingJournal::noteCreating(const QString& name, const QString& temporaryName, QString* error)
{
    return append(CreateKeyword + '\t' + name.toUtf8() + '\t' + temporaryName.toUtf8() + '\n', error);
}

bool RecordingJournal::noteIdentity(const QString& name, int descriptor, QString* error)
{
    if (fd < 0)
        return failWith(error, QStringLiteral("no journal is open"));
    File file;
    return noteIdentityIn(fd, name, descriptor, file, error);
}

int RecordingJournal::createFile(const QString& name, QString* error)
{
    return createNoted(CreateKeyword, name, error);
}

bool RecordingJournal::createLog(QString* error)
{
    const int created = createNoted(CreateLogKeyword, log, error);
    if (created < 0)
        return false;
    ::close(created);
    return true;
}

int RecordingJournal::createNoted(const QByteArray& keyword, const QString& name, QString* error)
{
    if (fd < 0) {
        failWith(error, QStringLiteral("no journal is open"));
        return -1;
    }
    File made;
    return createNotedIn(fd, *folder, keyword, name, made, error);
}

void RecordingJournal::finish()
{
    if (fd < 0)
        return;
    EdfFileLibrary::beforeFileChange();
    // Removed before its lock is let go: a listing that opened it meanwhile finds no link left.
    folder->remove(entryPath(entryName));
    ::close(std::exchange(fd, -1));
    removeJournalFolderIfEmpty(*folder);
    entryName.clear();
}

std::vector<RecordingJournal::Leftover> RecordingJournal::takeLeftovers(const std::shared_ptr<const ConfinedFolder>& folder)
{
    std::vector<Leftover> out;
    if (!folder || !folder->isValid())
        return out;
    const QStringList names = QDir(folder->path() + u'/' + folderName())
                                  .entryList({u'*' + EntrySuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    // A start cut short before its entry was made leaves the journal's folder alone.
    if (names.isEmpty())
        removeJournalFolderIfEmpty(*folder);
    for (const QString& name : names) {
        // For writing too: a log the settling makes is noted in the entry, as a start's is. Where
        // it cannot be written the files are still settled, and no log is made.
        int entry = folder->openDescriptor(entryPath(name), ConfinedFolder::Mode::Update);
        if (entry < 0)
            entry = folder->openDescriptor(entryPath(name), ConfinedFolder::Mode::Read);
        if (entry < 0)
            continue;
        Leftover leftover;
        leftover.fd = entry;
        leftover.folder = folder;
        leftover.entryName = name;
        // An entry is empty from its creation until its start, holding its lock, writes the first
        // line: while a start may be between creating one and locking it, an empty entry is left
        // alone, not even locked, for that start to take. Later it is a crash's, to be dropped.
        struct stat st {};
        if (::fstat(entry, &st) != 0 || (st.st_size == 0 && mayBeMakingAnEntry(*folder)))
            continue;
        // Held by a recording that lives (here or in another program), or removed since it was listed.
        if (::flock(entry, LOCK_EX | LOCK_NB) != 0 || ::fstat(entry, &st) != 0 || st.st_nlink == 0)
            continue;
        QByteArray text;
        if (!readAll(entry, text))
            continue;
        leftover.readEntry(text);
        out.push_back(std::move(leftover));
    }
    return out;
}

void RecordingJournal::Leftover::readEntry(const QByteArray& text)
{
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2 && fields.at(0) == "log") {
            log = QString::fromUtf8(fields.at(1));
        } else if (fields.size() == 3 && (fields.at(0) == CreateKeyword || fields.at(0) == CreateLogKeyword)) {
            File file;
            file.name = QString::fromUtf8(fields.at(1));
            file.temporaryName = QString::fromUtf8(fields.at(2));
            if (fields.at(0) == CreateLogKeyword) {
                // The latest is the log's making (a start's, else a settling's); the earlier ones
                // keep their temporary names to clear.
                eventLog = file;
                logTemporaryNames.append(file.temporaryName);
            } else {
                signalFiles.append(file);
            }
        } else if (fields.size() == 5 && fields.at(0) == IdentityKeyword) {
            const QString name = QString::fromUtf8(fields.at(1));
            for (File& file : signalFiles) {
                if (file.name == name)
                    readIdentity(fields, file);
            }
            if (eventLog.name == name)
                readIdentity(fields, eventLog);
        }
    }
}

RecordingJournal::Leftover::~Leftover()
{
    if (fd >= 0)
        ::close(fd);
}

RecordingJournal::Leftover::Leftover(Leftover&& other) noexcept
    : folder(std::move(other.folder))
    , entryName(std::move(other.entryName))
    , fd(std::exchange(other.fd, -1))
    , log(std::move(other.log))
    , eventLog(std::move(other.eventLog))
    , logTemporaryNames(std::move(other.logTemporaryNames))
    , signalFiles(std::move(other.signalFiles))
{
}

RecordingJournal::Leftover& RecordingJournal::Leftover::operator=(Leftover&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        folder = std::move(other.folder);
        entryName = std::move(other.entryName);
        fd = std::exchange(other.fd, -1);
        log = std::move(other.log);
        eventLog = std::move(other.eventLog);
        logTemporaryNames = std::move(other.logTemporaryNames);
        signalFiles = std::move(other.signalFiles);
    }
    return *this;
}

RecordingJournal::Settled RecordingJournal::Leftover::settle(const File& file) const
{
    Settled settled;
    settled.name = file.name;
    if (!folder)
        return settled;
    // A name of the program's own making: only a start cut short leaves it.
    if (!file.temporaryName.isEmpty())
        folder->remove(file.temporaryName);
    if (!file.identified)
        return settled;
    const int signal = folder->openDescriptor(file.name, ConfinedFolder::Mode::Update);
    if (signal < 0)
        return settled;
    const Closer closer{signal};
    struct stat st {};
    if (!isNotedFile(signal, file, st))
        return settled;
    char bytes[256];
    EdfFileLibrary::FixedHeader header;
    qint64 record = 0;
    if (::pread(signal, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes) && EdfFileLibrary::parseFixedHeader(bytes, &header))
        record = recordBytes(signal, header);
    const qint64 size = qint64(st.st_size);
    const qint64 whole = record > 0 && size > header.headerSize ? (size - header.headerSize) / record : 0;
    settled.countedRecords = std::max<qint64>(header.records, 0);
    settled.wholeRecords = whole;
    if (whole == 0) {
        // No reader opens a file without a whole record, and no signal is lost with it.
        if (folder->remove(file.name))
            settled.outcome = Settled::Removed;
        return settled;
    }
    if (header.records == whole && size == header.headerSize + whole * record)
        return settled;
    // The records on the disk are whole up to the last one; the count follows them.
    char count[9];
    std::snprintf(count, sizeof count, "%-8lld", static_cast<long long>(std::min<qint64>(whole, 99999999)));
    if (::ftruncate(signal, off_t(header.headerSize + whole * record)) != 0 || !writeAll(signal, count, 8, 236)
        || ::fsync(signal) != 0)
        return settled;
    settled.outcome = Settled::Repaired;
    return settled;
}

void RecordingJournal::Leftover::settleLogName() const
{
    // Names of the program's own making: only a start or a settling cut short leaves one.
    if (!folder)
        return;
    for (const QString& name : logTemporaryNames) {
        if (!name.isEmpty())
            folder->remove(name);
    }
}

bool RecordingJournal::Leftover::appendToLog(const QByteArray& line, QString* why)
{
    if (!folder || log.isEmpty())
        return failWith(why, QStringLiteral("the recording's entry names no event log"));
    const int existing = folder->openDescriptor(log, ConfinedFolder::Mode::Update);
    if (existing >= 0) {
        const Closer closer{existing};
        if (eventLog.name != log || !eventLog.identified)
            return failWith(why, QStringLiteral("the recording's entry does not identify the log it made, so the "
                                                "file at its name is not known to be the recording's"));
        // Checked and written through one descriptor: a file renamed to the name meanwhile is not written.
        struct stat st {};
        if (!isNotedFile(existing, eventLog, st))
            return failWith(why, QStringLiteral("the file at its name is not the one the recording made"));
        return writeAll(existing, line.constData(), line.size(), st.st_size) || failWith(why, errnoText());
    }
    // Nothing at its name: the start ended before it made its log. Made now the way a start makes
    // it, noted in the entry: it is the recording's log for the settling's next lines, and for a
    // settling that takes the entry again after a crash cut this one short. Never over a file put
    // there meanwhile (a link or a folder at the name counts as one).
    QString error;
    File made;
    const int created = createNotedIn(fd, *folder, CreateLogKeyword, log, made, &error);
    if (created < 0)
        return failWith(why, QStringLiteral("the file at its name cannot be opened, nor a new one made: ") + error);
    const Closer closer{created};
    eventLog = std::move(made);
    return writeAll(created, line.constData(), line.size(), 0) || failWith(why, errnoText());
}

void RecordingJournal::Leftover::drop()
{
    if (fd < 0)
        return;
    folder->remove(entryPath(entryName));
    ::close(std::exchange(fd, -1));
    removeJournalFolderIfEmpty(*folder);
}
