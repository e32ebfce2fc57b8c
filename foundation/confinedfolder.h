#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

class QFile;

// A folder held open by its descriptor, and the files named inside it opened,
// created and removed relative to that descriptor without following a
// symbolic link at any step (Linux: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, elsewhere a walk of the components with O_NOFOLLOW).
// A name checked a moment before cannot be led out of the folder by a folder
// on its way swapped for a link in between. Names are relative and
// "/"-separated, refused as FileUtilities::resolveInside refuses them (no
// "..", no absolute path, no control character). Where the system has no
// descriptor-relative calls (Windows) the plain paths are used.
// Immutable after construction: any thread may use one.
class ConfinedFolder
{
public:
    explicit ConfinedFolder(const QString& path);
    ~ConfinedFolder();
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    bool isValid() const { return m_valid; }
    // The folder as given (cleaned, absolute).
    QString path() const { return m_path; }
    // The name of `absolutePath` inside the folder, spelled from the folder as
    // given or from its canonical path; empty when it lies elsewhere.
    QString nameOf(const QString& absolutePath) const;
    // Where the folder held open is now: still at its path, moved (the path
    // leads to another folder or to none; the files inside stay reachable
    // through this object), or removed (its files went with it).
    enum class Place { AtItsPath, Moved, Removed };
    Place place() const;

    enum class Mode {
        Read,      // an existing file, for reading
        CreateNew, // a new file for writing; never an existing one
        Append,    // for appending, created when missing
        Update,    // an existing file, for reading and writing in place
    };
    // Opens `name` into `file` (which must not be open), with `extra` (such as
    // Unbuffered) added to the mode; false with the reason in *error. The file
    // then has no name (QFile::fileName is empty).
    bool open(const QString& name, Mode mode, QFile& file, QString* error = nullptr,
              QIODevice::OpenMode extra = {}) const;
    // The same as a descriptor the caller closes; -1 with the reason in *error.
    int openDescriptor(const QString& name, Mode mode, QString* error = nullptr) const;
    // Removes the entry `name` (a link is removed itself, never followed; a
    // folder is not removed).
    bool remove(const QString& name, QString* error = nullptr) const;
    // Removes the entry `name` and, when it is a folder, all it holds; links
    // inside are removed themselves, never followed.
    bool removeTree(const QString& name, QString* error = nullptr) const;
    // Creates the folders of `name` that are missing (all its components).
    bool makeFolders(const QString& name, QString* error = nullptr) const;
    // The folder itself opened anew for reading, for a lock (flock) on it: a lock belongs to its
    // open file description, so each call's descriptor locks apart from every other, between the
    // threads of this process as between processes. The caller closes it; -1 with the reason in
    // *error.
    int openItself(QString* error = nullptr) const;
    // Writes the whole file beside, under a short temporary name of its own
    // (a name as long as the file system takes still gets one), and renames
    // it into place: a reader never sees half of it, a failed write leaves the
    // old file as it was, and an entry at the name (a link too) is replaced,
    // never followed.
    bool writeAtomically(const QString& name, const QByteArray& data, QString* error = nullptr) const;
    // Gives the file `from` the name `to` when no entry (a link neither) has
    // that name; false (EEXIST) otherwise. Both names lie in the same folder.
    bool renameNew(const QString& from, const QString& to, QString* error = nullptr) const;

    // For tests: walk the components even where openat2 exists.
    static void setComponentWalkForced(bool forced);
    // For tests: `observer` is called by makeFolders between making (or finding) each folder and
    // opening it, where another thread or program may remove it. Null: none.
    using FolderMadeObserver = void (*)();
    static void setFolderMadeObserver(FolderMadeObserver observer);

private:
    QString plainPath(const QStringList& parts) const;
#ifdef Q_OS_UNIX
    // A descriptor of the folder the last part lies in (the folder's own
    // descriptor is duplicated); -1 with errno set.
    int openParent(const QStringList& parts) const;
#endif

    QString m_path;
    QString m_canonical;
    int m_fd = -1;
    bool m_valid = false;
};
