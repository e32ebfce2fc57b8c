#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds zip archives in memory for tests of the front end install: plain
// files, folders, symbolic links and names that no real front end holds
// ("../x", "/x", "a\\b"), and damaged archives. Any thread.
class ZipBuilder
{
public:
    ZipBuilder& file(const QString& name, const QByteArray& data);
    // A symbolic link entry named `name` pointing at `target`.
    ZipBuilder& link(const QString& name, const QString& target);
    ZipBuilder& folder(const QString& name);
    // Stored (not deflated) entries keep their data readable in the bytes,
    // so a test can damage it in place.
    ZipBuilder& stored(bool on = true);

    QByteArray build() const;

    // A front end zip: "version.txt" holding `version`, "index.html" with
    // `page`, and "assets/app.js".
    static QByteArray frontEnd(const QString& version, const QByteArray& page);
    // The archive with one byte of the first occurrence of `inData` changed
    // (an entry's data no longer matches its checksum).
    static QByteArray damaged(const QByteArray& zip, const QByteArray& inData);

private:
    struct Entry
    {
        QString name;
        QByteArray data;
        quint32 unixMode = 0100644;
    };
    QList<Entry> m_entries;
    bool m_stored = false;
};
