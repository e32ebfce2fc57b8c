#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class KelvoraSettings;

// The real program as a user starts it, run by a test: a HOME of its own (a
// temporary folder unless one is given, so a second copy can share it),
// free ports, no dialogs, the cloud at a given address. Reads the line in
// which the program names its ports, talks HTTP to its command API, sends
// it signals and collects its console output. Main thread.
class KelvoraProcess : public QObject
{
    Q_OBJECT

public:
    // Generous: a web engine starting under the sanitizers on a loaded machine.
    static constexpr int StartTimeoutMs = 120000;
    static constexpr int ExitTimeoutMs = 90000;

    // The program file of this build.
    static QString program();

    explicit KelvoraProcess(const QString& home = QString(), QObject* parent = nullptr);
    // A run still going is stopped (SIGTERM, then killed).
    ~KelvoraProcess() override;

    QString home() const { return m_home; }
    // Where the settings and the installed front end live.
    QString localFolder() const;
    // Where recordings go.
    QString dataFolder() const;
    QString frontEndFolder() const { return localFolder() + QStringLiteral("http/"); }

    // Settings of the run, written before it starts. The defaults given to
    // every run: no search at start, no version check, no migration or
    // equipment questions.
    bool writeSettings(const std::function<void(KelvoraSettings&)>& change = {});

    // Real message boxes on the display for the next start (default: none,
    // --no-dialogs).
    void setDialogs(bool shown) { m_dialogs = shown; }

    // Starts the program with these arguments after --no-dialogs; free ports
    // (--http-port 0 --ws-port 0) unless the arguments name ports; the cloud
    // at cloudUrl when given.
    void start(const QStringList& arguments = {}, const QString& cloudUrl = QString());
    // Waits for the ports line; false when the program ended or the time ran out.
    bool waitForPorts(int timeoutMs = StartTimeoutMs);
    int httpPort() const { return m_httpPort; }
    int webSocketPort() const { return m_webSocketPort; }
    QString baseUrl() const;

    // A command over HTTP GET; the reply object (empty when none came).
    QJsonObject call(const QString& command, const QList<QPair<QString, QString>>& arguments = {},
                     int timeoutMs = 30000) const;
    // Searches (virtual devices must be enabled) and starts the signal
    // generator on node 0; an empty text on success, else what failed.
    QString startGenerator(int timeoutMs = 60000) const;

    void sendSignal(int number);
    // The web engine's page processes of the run (QtWebEngineProcess
    // descendants started with --type=renderer), from /proc.
    QList<qint64> rendererProcesses() const;
    bool waitForExit(int timeoutMs = ExitTimeoutMs);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    qint64 processId() const { return m_process.processId(); }

    QString standardOutput() const { return QString::fromUtf8(m_stdout); }
    QString standardError() const { return QString::fromUtf8(m_stderr); }
    // The end of both, for failure messages.
    QString outputTail(int characters = 3000) const;

private:
    void readOutput();

    std::unique_ptr<QTemporaryDir> m_ownHome;
    QString m_home;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    int m_httpPort = 0;
    int m_webSocketPort = 0;
    bool m_dialogs = false;
};

// Finds the file of a recording in a folder: the newest "<base>*.<suffix>".
QString findRecordingFile(const QString& folder, const QString& baseName, const QString& suffix);
// Reads an EDF+ file with MNE (Debian's python3-mne through tools/mne_read_edf.py):
// an empty text when MNE read channels and samples, else what went wrong.
QString readWithMne(const QString& path, int* samples = nullptr);
