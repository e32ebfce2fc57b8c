#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class ConfinedFolder;

// The journal of the recordings the program is making in a data folder: how it knows, after a
// crash, which files are its own to repair or remove, never by what a file holds. A file the user
// uploaded, copied in or another program writes is never named here, so never touched.
//
// One entry per recording that is starting or open: a file in the folder's hidden journal folder
// (FolderName; "records" neither lists nor writes it), locked (flock) for as long as the recording
// lives, so that no other program or listing takes it for a crash's. Before each signal file is
// created the entry names it and the temporary name it is created under; the file's identity
// (device, inode and, where kept, birth time) follows, on the disk, before the file gets its name. A file at that name with
// another identity (replaced since) is not the recording's. The recording's event log is made the
// same way (createLog), so a settling writes only into the log the recording made; a log a settling
// makes (none had its name) is noted in the entry the same way, and is the recording's. A clean close
// removes the entry. An entry whose lock is free belongs to a program that ended without closing
// it: a Leftover.
//
// The journal's folder goes with its last entry, but never while a start is between making it and
// locking its new entry there: a start holds a lock (flock) on the data folder itself, shared, for
// that moment, and the folder is removed only under that lock taken exclusively (without waiting;
// a folder left empty is harmless, the next listing or close takes it).
//
// One thread at a time per object.
class RecordingJournal
{
public:
    static const QString& folderName();
    // Whether a name a client gives inside the data folder lies in the journal's folder, which
    // no command may write, delete or record into (its entries decide what a crash left).
    static bool holdsName(const QString& relativeName);
    // Why such a name is refused.
    static QString nameRefusal();

    RecordingJournal() = default;
    // An entry not finished stays, as a crash leaves it, for the next program to settle.
    ~RecordingJournal();
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    // Opens the entry of a recording whose event log is `logName` (inside `folder`), locked.
    bool begin(std::shared_ptr<const ConfinedFolder> folder, const QString& logName, QString* error);
    bool isOpen() const { return fd >= 0; }
    // A new hidden name beside `name` to create it under, short whatever the name's length.
    static QString temporaryNameFor(const QString& name);
    // Before the file `name` is created under `temporaryName`.
    bool noteCreating(const QString& name, const QString& temporaryName, QString* error);
    // The file `name` as created (open as `descriptor`), before it gets its name.
    bool noteIdentity(const QString& name, int descriptor, QString* error);
    // Creates the new signal file `name` as the recording's own, each step noted before it is
    // taken: created under a temporary name, its identity noted, then given its name, never over an
    // existing entry. Its descriptor, open for writing; -1 with the reason in *error, nothing left.
    int createFile(const QString& name, QString* error);
    // Creates the recording's event log (the name given to begin), empty, the way createFile makes
    // a signal file; false with the reason in *error, nothing left.
    bool createLog(QString* error);
    // The recording's files are closed whole: the entry goes.
    void finish();

    // A signal file an entry names.
    struct File
    {
        QString name;
        QString temporaryName;
        bool identified = false;
        quint64 device = 0;
        quint64 inode = 0;
        quint64 birth = 0; // ns since the epoch; 0 where the file system keeps no birth time
    };
    // What settling one file did.
    struct Settled
    {
        enum Outcome { Untouched, Removed, Repaired };
        Outcome outcome = Untouched;
        QString name;
        qint64 countedRecords = 0; // what the header counted
        qint64 wholeRecords = 0;   // what the file held, and now counts
    };
    // The entry of a recording whose program ended without closing it, locked while this lives.
    class Leftover
    {
    public:
        Leftover() = default;
        ~Leftover();
        Leftover(Leftover&& other) noexcept;
        Leftover& operator=(Leftover&& other) noexcept;

        QString logName() const { return log; }
        const QList<File>& files() const { return signalFiles; }
        // Removes the file's temporary name if it is still there; then, when the file at its name
        // is the one the entry identifies: removes it if it holds no whole record, else cuts a
        // partly written record away and sets the header's count to the whole records it holds.
        Settled settle(const File& file) const;
        // Whether the entry notes the making of its event log (an older program's entries do not).
        bool notesLog() const { return !eventLog.name.isEmpty(); }
        // Removes the temporary names the event log was being made under, if still there.
        void settleLogName() const;
        // Appends `line` to the event log when the file at its name is the one the recording made,
        // or creates the log new when nothing has its name (a start ended before it made it),
        // noted in the entry as a start notes it: from then on the recording's log. Any other file
        // there (put there since, or not identified by the entry) is left as it is: false, with
        // why in *why.
        bool appendToLog(const QByteArray& line, QString* why);
        // The entry goes (its files are settled).
        void drop();

    private:
        friend class RecordingJournal;
        // Takes the entry's lines: its log, its files and their identities.
        void readEntry(const QByteArray& text);

        std::shared_ptr<const ConfinedFolder> folder;
        QString entryName;
        int fd = -1;
        QString log;
        File eventLog; // as its latest making was noted
        QStringList logTemporaryNames; // of every making noted
        QList<File> signalFiles;
    };
    // The entries of `folder` no living recording holds.
    static std::vector<Leftover> takeLeftovers(const std::shared_ptr<const ConfinedFolder>& folder);

private:
    bool openEntry(QString* why);
    bool append(const QByteArray& line, QString* error);
    int createNoted(const QByteArray& keyword, const QString& name, QString* error);

    std::shared_ptr<const ConfinedFolder> folder;
    QString entryName;
    QString log;
    int fd = -1;
};
