/*
 * Builds zip archives in memory. file(), link() and folder() queue entries with a Unix mode, and
 * build() writes them in order through QuaZip into a QBuffer over a byte array, deflated unless
 * stored() was set.
 */
#include "zipbuilder.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

ZipBuilder& ZipBuilder::file(const QString& name, const QByteArray& data)
{
    m_entries.append({name, data, 0100644});
    return *this;
}

ZipBuilder& ZipBuilder::link(const QString& name, const QString& target)
{
    // The link's target is stored as the entry's data; mode 0120777 marks it as a symbolic link.
    m_entries.append({name, target.toUtf8(), 0120777});
    return *this;
}

ZipBuilder& ZipBuilder::folder(const QString& name)
{
    // A trailing slash is what makes a zip entry a folder.
    m_entries.append({name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/'), QByteArray(), 0040755});
    return *this;
}

ZipBuilder& ZipBuilder::stored(bool on)
{
    m_stored = on;
    return *this;
}

QByteArray ZipBuilder::build() const
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        QuaZip zip(&buffer);
        zip.setUtf8Enabled(true);
        if (!zip.open(QuaZip::mdCreate))
            return QByteArray();
        for (const Entry& e : m_entries) {
            QuaZipNewInfo info(e.name);
            // Zip keeps the Unix mode in the high 16 bits of the external attributes.
            info.externalAttr = e.unixMode << 16;
            QuaZipFile out(&zip);
            const int method = m_stored ? 0 : Z_DEFLATED;
            if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, method, m_stored ? 0 : Z_DEFAULT_COMPRESSION))
                return QByteArray();
            out.write(e.data);
            out.close();
        }
        zip.close();
    }
    return bytes;
}

QByteArray ZipBuilder::frontEnd(const QString& version, const QByteArray& page)
{
    return ZipBuilder()
        .file(QStringLiteral("version.txt"), version.toUtf8())
        .file(QStringLiteral("index.html"), page)
        .file(QStringLiteral("assets/app.js"), "console.log('" + version.toUtf8() + "');")
        .build();
}

QByteArray ZipBuilder::damaged(const QByteArray& zip, const QByteArray& inData)
{
    QByteArray copy = zip;
    const qsizetype at = copy.indexOf(inData);
    if (at >= 0)
        copy[at] = char(copy.at(at) ^ 0x20);
    return copy;
}
