#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

class QFile;

// Small file and folder operations. Static members only, no state; paths use
// "/" as separator. Safe to call from any thread as far as the file system
// allows. Listings and copies never follow symbolic links into folders.
class FileUtilities
{
public:
    FileUtilities() = default;
    FileUtilities& operator=(const FileUtilities&) { return *this; }
    FileUtilities& operator=(FileUtilities&&) { return *this; }

    // The absolute, canonical path of `name` inside the folder `root`, or an
    // empty string when `name` could lead anywhere else (the reason, in short
    // English, goes to *error). Every name that comes from outside (commands,
    // settings, files, archives) passes here before it touches the disk. The
    // target need not exist; its existing part must canonicalise inside root.
    static QString resolveInside(const QString& root, const QString& name, QString* error = nullptr);
    // The parts of `name` between its "/" (no empty ones, no "."), judged by
    // the text alone as resolveInside judges it; empty when refused (the
    // reason goes to *error).
    static QStringList nameParts(const QString& name, QString* error = nullptr);

    // The first of `base` + each suffix that exists as a symbolic link (one
    // that leads nowhere too); empty when none does.
    static QString linkAmong(const QString& base, const QStringList& suffixes);
    // Opens `file` for writing as `mode` says (creating it when missing), but
    // fails instead of following a symbolic link that stands at its name.
    static bool openWithoutFollowingLinks(QFile& file, QIODevice::OpenMode mode);

    static QString FolderSlash(QString path);
    static bool createIfNotExists(QString path);
    static bool clearFolder(QString path, bool removeFolder);
    static QList<QString> GetSubfolders(QString path, bool fullPath, bool recursive);
    static QList<QString> getFilesOfType(QString folder, QString type, bool recursive, bool fullPath);
    static QList<QString> getFilesOfTypes(QString folder, QList<QString> types, bool recursive, bool fullPath);
    static void CopyFolderStructure(QString from, QString to, bool copyFiles);

    static QString filename(QString path, bool withExtension);
    static QString filetype(QString path);
    static QString replaceFileSuffix(QString path, QString suffix);
    static qint64 filesize(QString path);
    static QString filesizeNice(QString path);
    static bool acceptableFileName(QString name);
    static bool removeFile(QString path);

    static QString base64_encode(QByteArray data);
    static QString base64_encode(QString text);
    static QByteArray base64_decode(const QByteArray& data);
    static QString base64_decode(QString text);
    static QByteArray base64_decode_as_bytes(QString text);
    static QString base64_decodeFromPercentEncoding(QString text);
    static QString base64_decodeFromPercentEncoding(QByteArray data);
};
