#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ApplicationContext;
class ConfinedFolder;
class QFile;

// What the recording and file commands share: the record extensions and
// kinds, the bound on the file data of one reply, reading files for a reply,
// and the files of the recordings that are running. Static members only; used
// on the main thread, except appendBase64String (the reply writer threads).
class RecordFiles
{
public:
    // File data one reply may carry ("stoprecord", "records" "get"). The
    // files travel as Base64 inside one JSON text, so a reply at the bound
    // takes a few times this in memory while it is built and sent.
    static constexpr qint64 MaxReplyFileBytes = 256ll * 1024 * 1024;

    // "edf", "kvd", "gamelog", "log", "kvx", in this order: the files
    // "records" "set" may write.
    static const QStringList& extensions();
    // The kinds of a recording's files that "records" lists, reads and
    // deletes: the extensions and "bdf", the raw recording (base + ".raw.bdf",
    // named by its type as "stoprecord" names it). Order: "edf", "bdf", then
    // as extensions().
    static const QStringList& fileKinds();
    // The file name of the kind `kind` of the recording `base`.
    static QString fileNameOf(const QString& base, const QString& kind);
    // The kind of a recording's file named `fileName` (any letter case),
    // with the recording's base in *base; empty when it is none of them.
    static QString kindOf(const QString& fileName, QString* base);

    // The file `name` (relative, from a client) inside `root`, as named: a
    // link stays the link. Empty when the name or a link on its way could
    // lead out of root (the reason goes to *error). `*real` receives the
    // canonical target, the path to compare with the running recordings.
    static QString namedInside(const QString& root, const QString& name, QString* real = nullptr,
                               QString* error = nullptr);

    // The bases of the recordings running in the application's cores, as
    // canonical paths (folder resolved), so that files found through links
    // or odd spellings still match, each with the slot that records it.
    static QMap<QString, int> runningRecordingBases(const ApplicationContext* context);
    // Whether the file at the canonical path `real` is one of the files of a
    // running recording (its base followed by a dot and any extension).
    static bool belongsToRunningRecording(const QString& real, const QStringList& bases);

    // A file of a reply, opened when the command runs and read when the
    // reply is written (on a worker thread for long replies): what a later
    // command does to the name (delete, replace) does not change what this
    // reply holds. `size` is the size at opening; that much is read.
    struct OpenFile
    {
        QString key; // the extension it goes under
        std::shared_ptr<QFile> file;
        qint64 size = 0;
    };
    // Opens the file `name` inside `folder` (through its descriptor, no link
    // followed) and takes its size off *budget when it fits; the result says
    // why not otherwise (*error: the system's reason a file cannot be opened).
    enum class ReadResult { Read, CannotOpen, TooLarge };
    static ReadResult openWithinBudget(const ConfinedFolder& folder, const QString& name, qint64* budget,
                                       OpenFile* file, QString* error = nullptr);
    // Appends the file's first `size` bytes as one Base64 JSON string, read
    // in blocks straight into the reply. Any thread (one at a time per file).
    // Stops between blocks when the reply is no longer wanted (ReplyCancel).
    static void appendBase64String(QByteArray& out, const OpenFile& file);
    // The bytes appendBase64String adds.
    static qsizetype base64StringSize(const OpenFile& file);

    // What an EDF/BDF file says of its length: its first 256 bytes (nothing more is read) and its size,
    // read through the folder's descriptor (no link followed). None when it cannot be opened or those
    // bytes break the format.
    struct SignalFile
    {
        qint64 size = 0;
        qint64 records = -1;       // -1: not counted
        qint64 recordDuration = 0; // 100-ns units
        int headerSize = 0;
        // The header alone: no byte of a record after it.
        bool holdsNoRecord() const { return size == headerSize; }
        // The seconds of signal it holds as its header counts them (records times their duration);
        // none when it does not count them.
        std::optional<double> seconds() const;
        double recordSeconds() const;
    };
    static std::optional<SignalFile> signalFile(const ConfinedFolder& folder, const QString& name);
    // "9.94" for 9.94 s: the shortest text of the number.
    static QString secondsText(double seconds);

    // The bound in MiB, for error texts.
    static QString maxReplySizeText();
};
