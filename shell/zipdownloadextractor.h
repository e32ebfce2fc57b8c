#pragma once

#include "connectionhelper.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// Installs one folder of the web front end (the front end itself, or one
// kind of its extra resources) for one start: the shipped zip when nothing
// is installed yet, then whatever newer zip the update service answers.
//
// A zip never touches the installed folder until it has been unpacked whole
// and checked (ZipUnpacker, "version.txt" at its root) into a staging folder
// beside it. Then the staging folder takes the installed folder's place in
// one rename; what the old folder held beyond the new zip's top-level
// entries and the listed leftovers to remove is carried over. A refused or
// damaged download therefore leaves the installed copy as it was. Updates
// are fetched only from https addresses (plain http to loopback for local
// services and tests).
//
// Lives on the main thread for one run; downloads block in a nested event
// loop (HttpHelper).
class ZipDownloadExtractor : public QObject
{
    Q_OBJECT

public:
    // folder: the target folder (a "/" is appended when missing);
    // subFolder: the part below it that this run installs (one leading "/"
    // dropped); zipPath: the shipped zip, empty for none; foldersToClear and
    // filesToRemove: top-level leftovers of older versions that are not
    // carried over into a new copy.
    ZipDownloadExtractor(QString url, QString folder, QString subFolder, QString zipPath,
                         QList<QString> foldersToClear, QList<QString> filesToRemove, QObject* parent = nullptr);

    // The install step: the shipped zip into an empty installation, then the
    // update request url + "version=" + the installed version. True when a
    // zip was installed. Emits downloaded() at the end.
    bool run(QString url);
    // Unpacks, checks and swaps in one zip; true when it holds at least one
    // file and is installed now. lastError() says why not.
    bool extract(QByteArray zip);
    // The text of "version.txt" in the installed folder, exactly as stored;
    // "0" when it cannot be read.
    QString installedVersion() const;

    // What the update service's reply must look like to be tried as a zip:
    // longer than 16 bytes and beginning with "PK".
    static bool isAcceptedReply(const QByteArray& reply);

    // target + sub-folder, without a trailing "/".
    QString destination() const;
    QString requestUrl() const { return m_url; }
    bool succeeded() const { return m_success; }
    QString lastError() const { return m_lastError; }

signals:
    void downloaded();
    void progress(qint64 bytesReceived, qint64 bytesTotal);

private:
    bool isLeftover(const QString& topLevelName) const;
    bool swapIn(const QString& staging, const QString& dest);
    static void recoverInterruptedSwap(const QString& dest);

    QString m_url;
    bool m_success = false;
    QString m_folder;
    QString m_subFolder;
    QString m_baseUrl;
    QString m_zipPath;
    QList<QString> m_foldersToClear;
    QList<QString> m_filesToRemove;
    ConnectionHelper m_connections;
    QString m_lastError;
};
