#pragma once

#include "instancelock.h"

#include <QObject>
#include <QString>

// The application's identity for the whole run: name and version, the
// folders, the HTTP port and the cloud service addresses. Start-up creates it
// first (it gathers the system information before the GUI exists), then
// calls prepareFolders() before any settings object exists. Lives on the
// stack of main(), on the main thread.
class KelvoraAppCommon : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultHttpPort = 6336;

    // Sets name "Kelvora" and version "1.2.0", gathers the system
    // information (WindowsSystemInfo) unless told not to.
    explicit KelvoraAppCommon(bool gatherSystemInfo = true);
    ~KelvoraAppCommon() override;

    static KelvoraAppCommon* instance();

    // The version service and the front-end update service, on the cloud's
    // current base address (CloudAddress).
    static QString versionCheckUrl();
    static QString updatesUrl();

    // Creates the data folder (documents + "/" + name + "/", made the current
    // directory) and the local folder (application-local data + "/"), sets
    // settingsFilePath, moves settings files of older versions from the data
    // folder to the local folder, removes the data folder's old "http"
    // folder and chooses the interface language from the settings file.
    // False when a folder could not be created (start-up goes on).
    bool prepareFolders();

    // The interface language stored in a settings file text: the value of
    // its "<Language>" tag when that is five characters with "_" and a
    // language the program has; empty otherwise.
    static QString storedLanguage(const QString& settingsText);

    // Installs or updates the web front end in httpFolder (the shipped zip
    // into an empty installation, then an update from the update service),
    // then each kind of extra resource that its "requirements.txt" lists,
    // into httpFolder + "/resources/" + kind. Reports every step and the
    // download percentages through newLoadingMessage. Blocks (nested event
    // loops) until done; a failed step leaves what was installed.
    void updateHttp();
    // The program is stopping: the download in progress ends at once, and
    // updateHttp() (this run or a later one) asks the update service for
    // nothing more. What was installed stays.
    void abortUpdate();
    bool isUpdateAborted() const { return m_updateAborted; }

    // The shipped front end: ":/" + application name + "/http/http.zip".
    static QString shippedZipPath();
    // The folders and files of older front ends that a new copy does not
    // keep.
    static QList<QString> frontEndFoldersToClear();
    static QList<QString> frontEndFilesToRemove();
    // The resource kinds of a "requirements.txt" text, in file order: the
    // first comma-separated part of every line, trimmed; empty lines and
    // parts skipped.
    static QList<QString> requiredResourceKinds(const QString& requirementsText);

    // Emits newLoadingMessage with label + " (" + percent + "%)" for a
    // download progress report whose total is 10 bytes or more.
    void reportDownloadProgress(const QString& label, qint64 received, qint64 total);

    QString dataFolder;
    QString localFolder;
    QString httpFolder;
    int httpPort = DefaultHttpPort;
    QString appName;

    // Held by this instance for the whole run once the start-up check took
    // it (AppHelper::checkAndCloseIfAppsRunning).
    InstanceLock instanceLock;

signals:
    void newLoadingMessage(QString msg);

private:
    static KelvoraAppCommon* s_instance;
    bool m_updateAborted = false;
};
