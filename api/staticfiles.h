#pragma once

#include "httpreply.h"

#include <QString>

// The web front end's files in the web folder, as HTTP replies. Names come
// from outside: they are resolved through FileUtilities::resolveInside and
// the canonical file must lie inside the canonical web folder, so neither
// "..", a backslash, a NUL nor a symbolic link can lead out.
//
// Stateless apart from the folder; used on the main thread.
class StaticFiles
{
public:
    explicit StaticFiles(QString rootFolder);

    const QString& rootFolder() const { return m_root; }

    // The canonical path of the regular file `name` (percent-decoded, relative
    // to the web folder); empty with a reason when it cannot be served.
    QString resolve(const QString& name, QString* error = nullptr) const;

    // The reply for a resolved file: 200 with the whole file, or 206 with the
    // one byte range that `range` (a Range header) asks for. False when the
    // file cannot be read. Without keepAlive the reply closes the connection.
    static bool fileReply(const QString& path, const QByteArray& range, const QByteArray& allowOrigin,
                          bool keepAlive, HttpReply* reply);

    // The MIME type by name, then content; scripts and pages carry their charset.
    static QByteArray contentType(const QString& path);

    // A single satisfiable "bytes=" range of a file of `size` bytes, as
    // first and last byte; false for anything else.
    static bool parseRange(const QByteArray& range, qint64 size, qint64* first, qint64* last);

private:
    QString m_root;
};
