#pragma once

#include <QList>
#include <QString>

#include <memory>

// One running process as the platform's process list shows it.
struct RunningProcess
{
    qint64 pid = 0;
    QString imageName; // "Kelvora.exe" on Windows, "kelvora" on Linux
};

// What the running-applications check needs of the platform: the running
// processes by image name. Main thread only.
class ProcessLister
{
public:
    virtual ~ProcessLister() = default;

    // The running processes in the order the platform lists them; empty
    // when the list cannot be read.
    virtual QList<RunningProcess> processes() = 0;

    // What the platform appends to a program's name to form its image name:
    // ".exe" on Windows, nothing on Linux.
    virtual QString imageSuffix() const = 0;

    // Ends every process with that image name (ignoring case), except this
    // one; false when one of them could not be ended.
    virtual bool kill(const QString& imageName) = 0;

    // The platform's own: "tasklist" on Windows, /proc elsewhere.
    static std::unique_ptr<ProcessLister> createDefault();

    // The image names in the output of "tasklist /NH /FO CSV": lines split at
    // CR LF, each line split at '",', the first part without its opening
    // quote, kept trimmed when it holds a "." (the idle process has none).
    static QList<QString> parseTasklistCsv(const QByteArray& output);
};
