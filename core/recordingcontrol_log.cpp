// RecordingControl: the event log beside the recording (and the items kept for the next one), and
// the files added beside it.

#include "recordingcontrol.h"

#include "confinedfolder.h"
#include "dudedecore.h"
#include "fileutilities.h"
#include "recordingcontrolinternal.h"
#include "recordingfiles.h"

#include <QDebug>
#include <QFileInfo>
#include <utility>

using namespace RecordingControlText;

bool RecordingControl::addLogItem_locked(const QVariant& value, const QString& type, const QDateTime& time)
{
    if (core.recording && !core.recordBasePath.isEmpty()) {
        const QByteArray line = EventLog::formatLine(time.toMSecsSinceEpoch(), type, value.toString());
        consoleLine(QString::fromUtf8(line));
        if (deferringLog) {
            deferredLog.lines += line;
            return true;
        }
        const QString logPath = core.recordBasePath + QStringLiteral(".log");
        if (!recordFolder || !EventLog::appendLine(*recordFolder, logPath, line)) {
            qDebug().noquote() << "Unable to put log: REC -" << bool(core.recording)
                               << ", FILE:" << core.recordBasePath;
            return false;
        }
        return true;
    }
    PendingLogItem item;
    item.timeMs = core.nowMs();
    item.value = value.toString();
    item.type = type;
    item.annotation = type == QStringLiteral("Annotation");
    eventLog.queue(item);
    qDebug().noquote() << "Unable to put log: REC -" << bool(core.recording) << ", FILE:" << core.recordBasePath;
    return false;
}

QList<PendingLogItem> RecordingControl::pendingLogItems_locked()
{
    return eventLog.pending();
}

bool RecordingControl::addFileToRecord_locked(const QString& name, const QByteArray& data, QString* why)
{
    if (!core.recording && !unmadeRecording.isEmpty()) {
        if (why)
            *why = unmadeRecording;
        return false;
    }
    if (core.recordBasePath.isEmpty())
        return false;
    // The name becomes the end of a file name beside the recording: it may not
    // name another folder nor one of the recording's own files.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\')
        || recordingFileSuffixes().contains(u'.' + name, Qt::CaseInsensitive)) {
        consoleLine(QStringLiteral("%1 added file refused: %2").arg(core.coreName, name));
        return false;
    }
    if (data.size() > DudedeCore::MaxAddedFileBytes) {
        consoleLine(QStringLiteral("%1 added file refused: %2 bytes").arg(core.coreName).arg(data.size()));
        return false;
    }
    const QFileInfo base(core.recordBasePath);
    QString error;
    const QString path = FileUtilities::resolveInside(base.absolutePath(), base.fileName() + u'.' + name, &error);
    if (path.isEmpty()) {
        consoleLine(QStringLiteral("%1 added file refused: %2").arg(core.coreName, error));
        return false;
    }
    // Through the data folder, as the recording's other files: a folder on the
    // way swapped for a link since the check cannot take the file elsewhere.
    if (!recordFolder || !recordFolder->writeAtomically(recordFolder->nameOf(path), data, &error)) {
        consoleLine(QStringLiteral("%1 cannot write %2: %3").arg(core.coreName, path, error));
        return false;
    }
    if (!addedFiles.contains(path))
        addedFiles.append(path);
    return true;
}

void RecordingControl::writeDeferredLogLines_locked()
{
    std::exchange(deferredLog, {}).write();
}
