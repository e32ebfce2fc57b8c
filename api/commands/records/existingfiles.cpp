/*
 * A file store under the web folder's "files" subfolder, served by one run method for both
 * argument-only and request-body requests. run takes the first action present among createFolder,
 * cleanFolder, writeFile and removeFile, in that order, and lists the store when none is given.
 * Every name is first checked with FileUtilities::resolveInside against the canonical store path.
 * The change itself is then made through a ConfinedFolder opened on that path.
 */
#include "existingfiles.h"

#include "recordfiles.h"

#include "applicationcontext.h"
#include "confinedfolder.h"
#include "fileutilities.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>

QString ExistingFiles::store() const
{
    // Without a web folder there is no store, and run refuses every request.
    const QString web = context()->webFolder();
    if (web.isEmpty())
        return {};
    const QString folder = FileUtilities::FolderSlash(web) + QStringLiteral("files/");
    // The folder is made when missing before canonicalPath is called, since canonicalPath yields
    // an empty text for a path that does not exist.
    FileUtilities::createIfNotExists(folder);
    return QDir(folder).canonicalPath();
}

bool ExistingFiles::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    // A null body tells run that only "filebody" can supply a file to write.
    return run(result, args, nullptr);
}

bool ExistingFiles::processCommandWithBody(Referrer, QJsonObject& result, QMap<QString, QString>& args,
                                           QByteArray& body)
{
    return run(result, args, &body);
}

bool ExistingFiles::run(QJsonObject& result, QMap<QString, QString>& args, const QByteArray* body)
{
    // A refusal says why; a name leading out of the store is told the same
    // whichever way it leads out.
    auto refuse = [&result](const QString& text) {
        result.insert(QStringLiteral("error"), text);
        return false;
    };
    auto outside = [&refuse](const QString& argument) {
        return refuse(QStringLiteral("'%1' must name a place inside the file store").arg(argument));
    };
    const QString root = store();
    if (root.isEmpty())
        return refuse(QStringLiteral("The file store is not available"));
    // resolveInside returns an empty text for a name leading out of root. Its resolved path is
    // used only for the listing folder; the other actions pass the name as given to the
    // ConfinedFolder.
    auto inside = [&root](const QString& name) { return FileUtilities::resolveInside(root, name); };
    // Checked names are then used through the store's descriptor: a folder
    // swapped for a link since the check leads nowhere.
    const ConfinedFolder store(root);
    QString why;

    // Only one action runs per request: when several are given, the first in this order wins and
    // the rest are ignored.
    if (args.contains(QStringLiteral("createFolder"))) {
        const QString name = args.value(QStringLiteral("createFolder"));
        if (inside(name).isEmpty())
            return outside(QStringLiteral("createFolder"));
        return store.makeFolders(name, &why) || refuse(QStringLiteral("The folder could not be made: ") + why);
    }
    // A failed removal still answers true when nothing exists at the name afterwards, so cleaning
    // a missing folder succeeds.
    if (args.contains(QStringLiteral("cleanFolder"))) {
        const QString name = args.value(QStringLiteral("cleanFolder"));
        if (inside(name).isEmpty())
            return outside(QStringLiteral("cleanFolder"));
        // The folder as named: a link is removed, never what it points to.
        // A name that holds nothing leaves nothing to clean.
        return store.removeTree(name, &why) || !QFileInfo::exists(root + QLatin1Char('/') + name)
            || refuse(QStringLiteral("The folder could not be removed: ") + why);
    }
    if (args.contains(QStringLiteral("writeFile"))) {
        // Asked to write: never answered with a listing.
        if (!args.contains(QStringLiteral("filename")) || !(body || args.contains(QStringLiteral("filebody"))))
            return refuse(QStringLiteral("Provide 'filename' and the file in 'filebody' (Base64) or the request's body"));
        // The check above needs "filename" and either a body or "filebody"; when both are there,
        // the request body wins over "filebody".
        const QString name = args.value(QStringLiteral("filename"));
        if (inside(name).isEmpty())
            return outside(QStringLiteral("filename"));
        // For a name such as "a/b/c.txt", parts gives a, b and c.txt, and the folders "a/b" are
        // made before the file is written; a bare name makes no folder.
        const QStringList parts = FileUtilities::nameParts(name);
        const QByteArray data =
            body ? *body : FileUtilities::base64_decode_as_bytes(args.value(QStringLiteral("filebody")));
        // writeAtomically is reached only when the folders exist or were made; either failure
        // gives the same refusal with ConfinedFolder's reason.
        if ((parts.size() > 1 && !store.makeFolders(parts.mid(0, parts.size() - 1).join(QLatin1Char('/')), &why))
            || !store.writeAtomically(name, data, &why))
            return refuse(QStringLiteral("The file could not be written: ") + why);
        return true;
    }
    if (args.contains(QStringLiteral("removeFile"))) {
        const QString name = args.value(QStringLiteral("removeFile"));
        if (inside(name).isEmpty())
            return outside(QStringLiteral("removeFile"));
        return store.remove(name, &why) || refuse(QStringLiteral("The file could not be removed: ") + why);
    }

    // The listing starts at the store itself unless "folder" names a place inside it.
    QString folder = root;
    if (args.contains(QStringLiteral("folder"))) {
        folder = inside(args.value(QStringLiteral("folder")));
        if (folder.isEmpty())
            return outside(QStringLiteral("folder"));
    }
    // For "ext" given as "EDF;log;", types becomes edf and log. These are matched against each
    // entry's lowercased last suffix, so "x.tar.gz" matches only "gz".
    QStringList types;
    if (args.contains(QStringLiteral("ext")))
        types = args.value(QStringLiteral("ext")).toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The presence of "nonrecursive", whatever its value, limits the listing to the folder's own
    // entries.
    const bool recursive = !args.contains(QStringLiteral("nonrecursive"));
    QStringList entries;
    // Links are listed but never followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    // Paths are made relative to the store's root, not to the listed folder, so listing "a" gives
    // entries like "a/x.edf".
    const QDir base(root);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (!types.isEmpty() && !types.contains(entry.suffix().toLower()))
            continue;
        entries.append(base.relativeFilePath(entry.filePath()));
    }
    // Sorting case-insensitively makes the order independent of the directory's iteration order.
    entries.sort(Qt::CaseInsensitive);
    result.insert(QStringLiteral("files"), QJsonArray::fromStringList(entries));
    return true;
}

QString ExistingFiles::getDescription() const
{
    return tr("A small file store beside the web front end: folders, files and their listing");
}
