/*
 * Reads and writes whole files for the tests, as UTF-8 text in and raw bytes out; a file that
 * cannot be opened reads as an empty string and silently takes no write.
 */
#include "fixtures.h"

#include <QFile>

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}
