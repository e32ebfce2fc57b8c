/*
 * Reads a file through MNE by running a Python helper script as a child process and parsing its
 * stdout as JSON. unavailableReason checks, in order, the source-folder variable, the script, the
 * interpreter and an import of mne.
 */
#include "mnebridge.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace MneBridge {

namespace {

const QString python = QStringLiteral("/usr/bin/python3");

QString script()
{
    return qEnvironmentVariable("KV_SOURCE_DIR") + QStringLiteral("/tools/mne_read_edf.py");
}

} // namespace

QString unavailableReason()
{
    if (qEnvironmentVariableIsEmpty("KV_SOURCE_DIR") || !QFile::exists(script()))
        return QStringLiteral("KV_SOURCE_DIR does not name the source folder (tools/mne_read_edf.py)");
    // execute blocks until the one-line import finishes; a nonzero exit means mne cannot be
    // imported.
    if (!QFile::exists(python) || QProcess::execute(python, {"-c", "import mne"}) != 0)
        return QStringLiteral("/usr/bin/python3 has no mne");
    return {};
}

QJsonObject read(const QString& path)
{
    QProcess p;
    p.start(python, {script(), path});
    // Waits up to three minutes; a timeout gives an empty object, the same as a refusal.
    if (!p.waitForFinished(180000))
        return {};
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "MNE:" << p.exitCode() << p.readAllStandardError();
        return {};
    }
    // Output that is not a JSON object also yields an empty object.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace MneBridge
