/*
 * Installs one folder of the front end from zip archives without touching the installed copy until
 * a complete new one is ready. run() unpacks the shipped zip when installedVersion() reports "0",
 * then asks the update address with the installed version appended and passes any zip-shaped reply
 * to extract(). extract() checks the parent folder, puts back a copy left behind by an interrupted
 * swap, unpacks into a hidden staging folder beside the destination, and hands that folder to
 * swapIn(). swapIn() renames the old folder to a timestamped backup, carries over the old
 * top-level entries the new zip lacks, renames the staging folder into place and deletes the
 * backup. Staging and backup folders share the ".<name>.new-" and ".<name>.old-" prefixes that
 * recoverInterruptedSwap() searches for on the next extract().
 */
#include "zipdownloadextractor.h"

#include "cloudaddress.h"
#include "fileutilities.h"
#include "httphelper.h"
#include "zipunpacker.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// ZipUnpacker must find this file at the archive root, and installedVersion() returns its text.
const QString VersionFile = QStringLiteral("version.txt");
constexpr int MinimumReplyBytes = 17;

// Only one slash is removed: "/web" becomes "web", while "//web" becomes "/web". Sub-folder and
// leftover names pass through here so they compare as plain top-level names.
QString dropLeadingSlash(QString name)
{
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

// For dest "/opt/app/web" this gives "/opt/app/.web.new-XXXXXX". QTemporaryDir replaces the Xs,
// and the folder is hidden and shares the parent of dest, so the final rename stays inside one
// folder.
QString stagingPattern(const QFileInfo& dest)
{
    return dest.absolutePath() + QStringLiteral("/.") + dest.fileName() + QStringLiteral(".new-XXXXXX");
}

// Lists hidden folders in the parent of dest named "." + name + kind + anything, sorted by name.
// Backups whose millisecond suffixes have the same number of digits therefore come oldest first,
// and last() is the newest.
QStringList siblings(const QFileInfo& dest, const QString& kind)
{
    return QDir(dest.absolutePath())
        .entryList({QStringLiteral(".") + dest.fileName() + kind + QStringLiteral("*")},
                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

ZipDownloadExtractor::ZipDownloadExtractor(QString url, QString folder, QString subFolder, QString zipPath,
                                           QList<QString> foldersToClear, QList<QString> filesToRemove,
                                           QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_subFolder(dropLeadingSlash(std::move(subFolder)))
    , m_baseUrl(std::move(url))
    , m_zipPath(std::move(zipPath))
    , m_foldersToClear(std::move(foldersToClear))
    , m_filesToRemove(std::move(filesToRemove))
{
    // With the slash in place, destination() can join folder and sub-folder directly. An empty
    // folder stays empty, and extract() refuses it.
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

bool ZipDownloadExtractor::isAcceptedReply(const QByteArray& reply)
{
    // This is only a shape test that keeps error pages away from the unpacker; ZipUnpacker does
    // the real checking.
    return reply.size() >= MinimumReplyBytes && reply.startsWith("PK");
}

QString ZipDownloadExtractor::destination() const
{
    // Folder "/data/" with sub-folder "web/" gives "/data/web/", which is chopped to "/data/web".
    // The size > 1 guard keeps a lone "/" as it is.
    QString dest = m_folder + m_subFolder;
    while (dest.size() > 1 && dest.endsWith(QLatin1Char('/')))
        dest.chop(1);
    return dest;
}

QString ZipDownloadExtractor::installedVersion() const
{
    QFile file(destination() + QLatin1Char('/') + VersionFile);
    // Any failure to open, including a missing folder, counts as version "0". run() then tries the
    // shipped zip and sends "version=0".
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("0");
    // The text is kept byte for byte, including any trailing newline, and is percent-encoded into
    // the request as it is.
    return QString::fromUtf8(file.readAll());
}

bool ZipDownloadExtractor::run(QString url)
{
    // Connections from an earlier run are dropped so that progress is not forwarded twice.
    m_connections.clear();
    m_success = false;

    QString installed = installedVersion();
    bool fromShipped = false;
    // The installed version is read again after the shipped zip, so the update request reports the
    // version just unpacked.
    if (installed == QLatin1String("0") && !m_zipPath.isEmpty()) {
        QFile shipped(m_zipPath);
        if (shipped.open(QIODevice::ReadOnly)) {
            fromShipped = extract(shipped.readAll());
            installed = installedVersion();
        }
    }

    bool fromUpdate = false;
    if (!url.isEmpty()) {
        m_url = url + QStringLiteral("version=") + QString::fromLatin1(QUrl::toPercentEncoding(installed));
        if (!CloudAddress::isAllowed(QUrl(m_url, QUrl::StrictMode))) {
            // The address itself is not written: it may carry a token.
            qDebug() << "ZipDownloadExtractor: updates are fetched only over https; request skipped";
        } else {
            // HttpHelper reports progress for every download, so the lambda forwards only the
            // reports for this request's address.
            m_connections << connect(HttpHelper::Instance(), &HttpHelper::progress, this,
                                     [this](QString from, qint64 received, qint64 total) {
                                         if (from == m_url)
                                             emit progress(received, total);
                                     });
            // The call blocks until the reply has arrived.
            const QByteArray reply = HttpHelper::get(m_url);
            if (isAcceptedReply(reply))
                fromUpdate = extract(reply);
        }
    }

    // One installed zip is enough: a refused update after a good shipped install still reports
    // success.
    m_success = fromShipped || fromUpdate;
    // The forwarding connection lives only around the blocking get and is gone before downloaded()
    // is emitted.
    m_connections.clear();
    emit downloaded();
    return m_success;
}

bool ZipDownloadExtractor::extract(QByteArray zip)
{
    qDebug() << "Extracting new UI version";
    qDebug() << "Creating http folder" << m_folder;
    // The error is reset for each attempt, so lastError() describes only the latest extract().
    m_lastError.clear();

    const QString dest = destination();
    const QFileInfo destInfo(dest);
    // The target folder itself comes with the swap; only its parent must
    // exist (a folder made here would hide an interrupted swap's backup).
    if (m_folder.isEmpty() || !FileUtilities::createIfNotExists(destInfo.absolutePath())) {
        m_lastError = QStringLiteral("cannot create the folder");
        qDebug() << "ZipDownloadExtractor:" << m_lastError << m_folder;
        return false;
    }
    // This has to happen before staging. A backup left by a crash is moved back to dest first, so
    // swapIn() sees the real installed copy instead of a missing folder.
    recoverInterruptedSwap(dest);

    QTemporaryDir staging(stagingPattern(destInfo));
    if (!staging.isValid()) {
        m_lastError = QStringLiteral("cannot create a staging folder");
        qDebug() << "ZipDownloadExtractor:" << m_lastError;
        return false;
    }
    // Passing VersionFile makes any zip without "version.txt" at its root fail here.
    const ZipUnpacker::Result unpacked = ZipUnpacker::unpack(zip, staging.path(), VersionFile);
    // An archive that holds only folders unpacks with ok set but zero files, and it is refused as
    // well.
    if (!unpacked.ok || unpacked.files == 0) {
        m_lastError = unpacked.ok ? QStringLiteral("no file in the archive") : unpacked.error;
        qDebug() << "ZipDownloadExtractor: archive refused, the installed copy stays:" << m_lastError;
        return false;
    }
    if (!swapIn(staging.path(), dest)) {
        m_lastError = QStringLiteral("cannot put the new copy in place");
        qDebug() << "ZipDownloadExtractor:" << m_lastError << "; the installed copy stays";
        return false;
    }
    staging.setAutoRemove(false); // it is the installed folder now
    return true;
}

bool ZipDownloadExtractor::isLeftover(const QString& topLevelName) const
{
    // Names are compared with one leading slash dropped, so a listed "/cache" matches the
    // top-level entry "cache".
    for (const QString& name : m_foldersToClear) {
        if (dropLeadingSlash(name) == topLevelName)
            return true;
    }
    for (const QString& name : m_filesToRemove) {
        if (dropLeadingSlash(name) == topLevelName)
            return true;
    }
    return false;
}

bool ZipDownloadExtractor::swapIn(const QString& staging, const QString& dest)
{
    QDir fs;
    const QFileInfo destInfo(dest);
    // When nothing, not even a dangling link, sits at dest, the first install is a single rename.
    if (!destInfo.exists() && !destInfo.isSymLink())
        return fs.rename(staging, dest);
    // A file or link at dest is never replaced. The staging folder is then removed when its
    // QTemporaryDir goes out of scope.
    if (!destInfo.isDir() || destInfo.isSymLink())
        return false;

    const QString backup = destInfo.absolutePath() + QStringLiteral("/.") + destInfo.fileName()
        + QStringLiteral(".old-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    // If a backup of the same millisecond already exists, the swap gives up instead of merging
    // into it.
    if (QFileInfo::exists(backup) || !fs.rename(dest, backup))
        return false;

    // Everything below is renames inside one parent folder, so each step is
    // atomic and the way back is the same steps reversed.
    QStringList carried;
    // Moves each carried entry back into the backup, then renames the backup to dest again. It
    // returns false so that callers can write return rollBack().
    auto rollBack = [&]() {
        for (const QString& name : std::as_const(carried))
            fs.rename(staging + QLatin1Char('/') + name, backup + QLatin1Char('/') + name);
        fs.rename(backup, dest);
        return false;
    };
    // Hidden and system entries are included, so every old entry is either carried over or
    // deliberately dropped.
    const QStringList oldEntries =
        QDir(backup).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : oldEntries) {
        const QFileInfo fresh(staging + QLatin1Char('/') + name);
        // Listed leftovers and names the new zip already provides (links included) stay in the
        // backup and are deleted with it: the new version wins.
        if (isLeftover(name) || fresh.exists() || fresh.isSymLink())
            continue;
        if (!fs.rename(backup + QLatin1Char('/') + name, fresh.filePath()))
            return rollBack();
        carried << name;
    }
    if (!fs.rename(staging, dest))
        return rollBack();
    // A backup that cannot be removed stays hidden, and the next recoverInterruptedSwap() deletes
    // it because dest exists then.
    if (!QDir(backup).removeRecursively())
        qDebug() << "ZipDownloadExtractor: could not remove the previous copy" << backup;
    return true;
}

void ZipDownloadExtractor::recoverInterruptedSwap(const QString& dest)
{
    // A start that ended between the renames of swapIn() left the previous
    // copy under its backup name: it is the installed copy.
    const QFileInfo destInfo(dest);
    const QString parent = destInfo.absolutePath() + QLatin1Char('/');
    const QStringList backups = siblings(destInfo, QStringLiteral(".old-"));
    // Only a missing dest is restored, from the newest backup. When dest exists, backups are
    // treated as leftovers.
    if (!destInfo.exists() && !backups.isEmpty()) {
        if (QDir().rename(parent + backups.last(), dest))
            qDebug() << "ZipDownloadExtractor: restored the copy of an interrupted update";
    }
    // Earlier staging folders are always removed. The current run's staging folder does not exist
    // yet, because extract() calls this before creating it.
    QStringList leftovers = siblings(destInfo, QStringLiteral(".new-"));
    // A backup that could not be restored is all there is: it stays.
    if (QFileInfo::exists(dest))
        leftovers += siblings(destInfo, QStringLiteral(".old-"));
    for (const QString& name : std::as_const(leftovers))
        QDir(parent + name).removeRecursively();
}
