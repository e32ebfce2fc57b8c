#include "staticfiles.h"

#include "fileutilities.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

StaticFiles::StaticFiles(QString rootFolder)
    : m_root(FileUtilities::FolderSlash(std::move(rootFolder)))
{
}

QString StaticFiles::resolve(const QString& name, QString* error) const
{
    QString reason;
    const QString resolved = FileUtilities::resolveInside(m_root, name, &reason);
    if (resolved.isEmpty()) {
        if (error)
            *error = reason;
        return {};
    }
    const QFileInfo info(resolved);
    const QString canonical = info.canonicalFilePath();
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    if (canonical.isEmpty() || canonicalRoot.isEmpty() ||
        !canonical.startsWith(canonicalRoot + QLatin1Char('/'))) {
        if (error)
            *error = QStringLiteral("not a file inside the web folder");
        return {};
    }
    if (!QFileInfo(canonical).isFile()) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return {};
    }
    return canonical;
}

QByteArray StaticFiles::contentType(const QString& path)
{
    static const QMimeDatabase database;
    QByteArray type;
    if (path.endsWith(QLatin1String(".js"), Qt::CaseInsensitive))
        type = "application/javascript";
    else
        type = database.mimeTypeForFile(path).name().toLatin1();
    if (type.contains("html") || type.contains("javascript"))
        type += "; charset=UTF-8";
    return type;
}

bool StaticFiles::parseRange(const QByteArray& range, qint64 size, qint64* first, qint64* last)
{
    const QByteArray value = range.trimmed();
    if (!value.startsWith("bytes=") || size <= 0)
        return false;
    const QByteArray spec = value.mid(6).trimmed();
    if (spec.contains(','))
        return false; // several ranges: the whole file instead
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    const auto digits = [](const QByteArray& t) {
        return !t.isEmpty() && t.size() <= 18 &&
               std::all_of(t.cbegin(), t.cend(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (a.isEmpty()) {
        if (!digits(b))
            return false;
        const qint64 suffix = b.toLongLong();
        if (suffix <= 0)
            return false;
        *first = qMax<qint64>(0, size - suffix);
        *last = size - 1;
        return true;
    }
    if (!digits(a) || (!b.isEmpty() && !digits(b)))
        return false;
    const qint64 from = a.toLongLong();
    qint64 to = b.isEmpty() ? size - 1 : b.toLongLong();
    if (from >= size || to < from)
        return false;
    *first = from;
    *last = qMin(to, size - 1);
    return true;
}

bool StaticFiles::fileReply(const QString& path, const QByteArray& range, const QByteArray& allowOrigin,
                            bool keepAlive, HttpReply* reply)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    qint64 first = 0;
    qint64 last = size - 1;
    const bool partial = !range.isEmpty() && parseRange(range, size, &first, &last);
    if (partial) {
        if (!file.seek(first))
            return false;
        reply->body = file.read(last - first + 1);
        if (reply->body.size() != last - first + 1)
            return false;
    } else {
        reply->body = file.readAll();
        if (reply->body.size() != size)
            return false;
    }
    reply->status = partial ? 206 : 200;
    reply->headers.clear();
    reply->addHeader("Content-Type", contentType(path));
    reply->addHeader("Content-Length", QByteArray::number(reply->body.size()));
    reply->addHeader("Accept-Ranges", "bytes");
    if (keepAlive) {
        reply->addHeader("Connection", "keep-alive");
        reply->addHeader("Keep-Alive", "timeout=30, max=1000");
    } else {
        reply->addHeader("Connection", "close");
    }
    reply->close = !keepAlive;
    if (!allowOrigin.isEmpty()) {
        reply->addHeader("Access-Control-Allow-Origin", allowOrigin);
        reply->addHeader("Vary", "Origin");
    }
    if (partial) {
        reply->addHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) +
                                              '/' + QByteArray::number(size));
    }
    return true;
}
