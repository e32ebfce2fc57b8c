/*
 * Shared helpers for the recording commands: naming a recording's files by kind, resolving client
 * names inside a root, finding which files belong to recordings in progress, and streaming files
 * into a reply. A reply's files are opened with openWithinBudget when a command runs, which
 * reserves their sizes from one shared budget. Later, appendBase64String reads exactly that size
 * on the reply writer's thread. signalFile reads only the fixed EDF header to report a file's
 * length.
 */
#include "recordfiles.h"

#include "applicationcontext.h"
#include "confinedfolder.h"
#include "dudedecore.h"
#include "edffilelibrary.h"
#include "fileutilities.h"
#include "jsontext.h"
#include "replydraft.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The canonical form of a path whose last part need not exist.
QString canonicalBase(const QString& path)
{
    // For "/data/x/rec" with /data a link, the folder is resolved while "rec" is kept as written;
    // a folder that does not exist gives an empty result.
    const QFileInfo info(path);
    const QString folder = QDir(info.absolutePath()).canonicalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

const QStringList& RecordFiles::extensions()
{
    static const QStringList list = {QStringLiteral("edf"), QStringLiteral("kvd"), QStringLiteral("gamelog"),
                                     QStringLiteral("log"), QStringLiteral("kvx")};
    return list;
}

const QStringList& RecordFiles::fileKinds()
{
    // Built once from extensions() with "bdf" put second, giving edf, bdf, kvd, gamelog, log, kvx.
    static const QStringList list = [] {
        QStringList kinds = extensions();
        kinds.insert(1, QStringLiteral("bdf"));
        return kinds;
    }();
    return list;
}

QString RecordFiles::fileNameOf(const QString& base, const QString& kind)
{
    // Only the exact "bdf" maps to the raw name; every other kind, in any case, becomes base, a
    // dot and the kind.
    if (kind == QLatin1String("bdf"))
        return base + QStringLiteral(".raw.bdf");
    return base + QLatin1Char('.') + kind;
}

QString RecordFiles::kindOf(const QString& fileName, QString* base)
{
    static const QString raw = QStringLiteral(".raw.bdf");
    // The size test keeps a name that is only ".raw.bdf" from giving an empty base. "Rec.RAW.BDF"
    // yields base "Rec" and kind "BDF", as spelled on disk.
    if (fileName.size() > raw.size() && fileName.endsWith(raw, Qt::CaseInsensitive)) {
        *base = fileName.left(fileName.size() - raw.size());
        // The letters as on the disk, like the other kinds.
        return fileName.right(3);
    }
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or with its last dot at index 0 such as ".log", is not a recording file.
    if (dot <= 0)
        return {};
    const QString suffix = fileName.mid(dot + 1);
    // The suffix is compared lowercased but returned as spelled. "bdf" is not among extensions(),
    // so a plain "x.bdf" has no kind.
    if (!extensions().contains(suffix.toLower()))
        return {};
    *base = fileName.left(dot);
    return suffix;
}

QString RecordFiles::namedInside(const QString& root, const QString& name, QString* real, QString* error)
{
    // Fails with resolveInside's reason when the name, or a link on its way, leads out of root.
    const QString resolved = FileUtilities::resolveInside(root, name, error);
    if (resolved.isEmpty())
        return {};
    if (real)
        *real = resolved;
    // resolveInside has refused "..", so dropping "." and empty parts keeps the meaning.
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    // For "a/./b.edf" the folder parts left are "a" and the file name is "b.edf".
    const QString fileName = parts.takeLast();
    // The folder part was judged above; resolved again it gives the folder
    // the named entry lies in.
    const QString folder = parts.isEmpty() ? QDir(root).canonicalPath()
                                           : FileUtilities::resolveInside(root, parts.join(QLatin1Char('/')), error);
    // Only the folder is canonicalised. For "a/link.edf" this returns root's canonical path plus
    // "/a/link.edf", the link itself, while *real holds where it points.
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + fileName;
}

QMap<QString, int> RecordFiles::runningRecordingBases(const ApplicationContext* context)
{
    QMap<QString, int> bases;
    // Slots whose core is null or not recording are skipped. Each base is one key, so when two
    // slots share a canonical base, the higher slot is kept.
    for (int slot = 0; slot < context->coreCount(); ++slot) {
        DudedeCore* core = context->core(slot);
        if (!core || !core->isRecording())
            continue;
        const QString base = canonicalBase(core->lastRecordFileName());
        if (!base.isEmpty())
            bases.insert(base, slot);
    }
    return bases;
}

bool RecordFiles::belongsToRunningRecording(const QString& real, const QStringList& bases)
{
    for (const QString& base : bases) {
        // Base "/d/rec" matches "/d/rec.edf" and "/d/rec.raw.bdf", but neither "/d/record.edf" nor
        // a bare "/d/rec.", since at least one character must follow the dot.
        if (real.size() > base.size() + 1 && real.startsWith(base) && real.at(base.size()) == QLatin1Char('.'))
            return true;
    }
    return false;
}

RecordFiles::ReadResult RecordFiles::openWithinBudget(const ConfinedFolder& folder, const QString& name,
                                                      qint64* budget, OpenFile* open, QString* error)
{
    auto file = std::make_shared<QFile>();
    // CannotOpen leaves *budget untouched. A file over the remaining budget is TooLarge and takes
    // nothing off it either, so later smaller files may still fit.
    if (!folder.open(name, ConfinedFolder::Mode::Read, *file, error))
        return ReadResult::CannotOpen;
    const qint64 size = file->size();
    // With 256 MiB left and files of 200 and 100 MiB, the first fits and leaves 56 MiB, and the
    // second is TooLarge.
    if (size > *budget)
        return ReadResult::TooLarge;
    *budget -= size;
    // Read on whichever thread writes the reply; it needs no event loop.
    file->moveToThread(nullptr);
    open->file = std::move(file);
    open->size = size;
    return ReadResult::Read;
}

void RecordFiles::appendBase64String(QByteArray& out, const OpenFile& open)
{
    // Whole groups of three bytes per block, so the blocks' Base64 joins
    // into that of the whole file.
    constexpr qint64 Block = 3 * 1024 * 1024;
    // A block is at least one byte even for an empty file and at most 3 MiB. A 7 MiB file is read
    // as 3, 3 and 1 MiB, and only the last block can end in Base64 padding.
    QByteArray block(qsizetype(qBound<qint64>(1, open.size, Block)), Qt::Uninitialized);
    out.append('"');
    qint64 left = open.size;
    // A reply no longer wanted stops here: its text goes nowhere.
    while (left > 0 && !ReplyCancel::requested()) {
        const qint64 want = qMin<qint64>(left, block.size());
        // The inner loop fills the block from as many short reads as it takes; a read of zero or
        // an error stops it.
        qint64 got = 0;
        while (got < want) {
            const qint64 read = open.file->read(block.data() + got, want - got);
            if (read <= 0)
                break;
            got += read;
        }
        // The bytes read so far are encoded even when the block is short, and the closing quote is
        // written after a stop or a cancel too, so the JSON string is always closed.
        JsonText::appendBase64Chars(out, block.constData(), got);
        left -= got;
        if (got < want) {
            // Shorter now than when it was opened (or unreadable): the reply is
            // already on its way, so at least the console says which file.
            qWarning().noquote() << "Recording file" << open.key << "ended after"
                                 << (open.size - left) << "of" << open.size << "bytes while it was sent:"
                                 << open.file->errorString();
            break;
        }
    }
    out.append('"');
}

qsizetype RecordFiles::base64StringSize(const OpenFile& file)
{
    // Counts from the size at opening, the same count appendBase64String reads when the file is
    // not cut short.
    return JsonText::base64StringSize(file.size);
}

QString RecordFiles::maxReplySizeText()
{
    // Whole MiB by integer division: the 256 MiB bound gives "256 MiB".
    return QString::number(MaxReplyFileBytes / (1024 * 1024)) + QStringLiteral(" MiB");
}

std::optional<RecordFiles::SignalFile> RecordFiles::signalFile(const ConfinedFolder& folder, const QString& name)
{
    QFile file;
    if (!folder.open(name, ConfinedFolder::Mode::Read, file))
        return std::nullopt;
    // 256 bytes is the EDF fixed header; a shorter file, or a header that parseFixedHeader
    // rejects, gives none.
    char bytes[256];
    EdfFileLibrary::FixedHeader header;
    if (file.read(bytes, sizeof bytes) != qint64(sizeof bytes) || !EdfFileLibrary::parseFixedHeader(bytes, &header))
        return std::nullopt;
    SignalFile out;
    // The size is that of the whole file, so holdsNoRecord compares it against the header size the
    // fixed header declares.
    out.size = file.size();
    out.records = header.records;
    out.recordDuration = header.recordDuration;
    out.headerSize = header.headerSize;
    return out;
}

std::optional<double> RecordFiles::SignalFile::seconds() const
{
    if (records < 0)
        return std::nullopt;
    // Multiplied as doubles, so a large record count times its duration cannot overflow qint64
    // before the division into seconds.
    return double(records) * double(recordDuration) / double(EdfFileLibrary::TimeUnitsPerSecond);
}

double RecordFiles::SignalFile::recordSeconds() const
{
    return double(recordDuration) / double(EdfFileLibrary::TimeUnitsPerSecond);
}

QString RecordFiles::secondsText(double seconds)
{
    // 'g' with 15 significant digits drops trailing zeros, so 9.94 prints "9.94" and 10 prints
    // "10".
    return QString::number(seconds, 'g', 15);
}
