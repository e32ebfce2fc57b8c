#include "playerfile.h"

#include "fileutilities.h"

#include <QDir>
#include <QFileInfo>

namespace PlayerFile {

namespace {

bool leadsOut(const QString& relative)
{
    return relative.isEmpty() || relative == QLatin1String("..")
        || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative);
}

// `path` with the links of the part of it that exists followed: a file yet
// to be made is judged by the folder it would be in.
QString whereItLeads(const QString& path)
{
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return {};
        rest = existing.mid(slash) + rest;
        existing.truncate(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical + rest;
}

// The absolute `path` relative to the data folder when it lies inside it:
// as both are written, or with the links of either followed (a data folder
// reached through a link is still the data folder). Empty when it lies outside.
QString insideName(const QString& dataFolder, const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    const QString root = QFileInfo(dataFolder).canonicalFilePath();
    const QString target = whereItLeads(cleaned);
    const QString candidates[][2] = {
        {QDir::cleanPath(QDir(dataFolder).absolutePath()), cleaned},
        {root, cleaned},
        {root, target},
    };
    for (const auto& [base, file] : candidates) {
        if (base.isEmpty() || file.isEmpty())
            continue;
        const QString relative = QDir(base).relativeFilePath(file);
        if (!leadsOut(relative))
            return relative;
    }
    return {};
}

} // namespace

QString nameForClients(const QString& dataFolder, const QString& stored)
{
    if (stored.isEmpty() || !QDir::isAbsolutePath(stored))
        return stored;
    const QString inside = insideName(dataFolder, stored);
    if (!inside.isEmpty())
        return inside;
    return QDir(QDir(dataFolder).absolutePath()).relativeFilePath(QDir::cleanPath(stored));
}

QString resolve(const QString& dataFolder, const QString& value, QString* error)
{
    if (value.isEmpty())
        return value;
    const QString root = QFileInfo(dataFolder).canonicalFilePath();
    if (root.isEmpty()) {
        *error = QStringLiteral("the data folder does not exist");
        return {};
    }
    if (!QDir::isAbsolutePath(value))
        return FileUtilities::resolveInside(root, value, error);
    // What was typed is judged as typed first: a ".." in it is refused as
    // in a relative name, before the path is cleaned of it.
    if (value.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        *error = QStringLiteral("'..' in name");
        return {};
    }
    const QString inside = insideName(dataFolder, value);
    if (inside.isEmpty()) {
        *error = QStringLiteral("the file lies outside it");
        return {};
    }
    return FileUtilities::resolveInside(root, inside, error);
}

} // namespace PlayerFile
