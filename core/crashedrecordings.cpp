#include "crashedrecordings.h"

#include "confinedfolder.h"
#include "eventlog.h"
#include "recordingjournal.h"
#include "recordingnames.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QStringList>

#include <memory>

namespace {

// The recording a signal file or its event log belongs to: its path without the ending.
QString baseOf(const QString& path)
{
    for (const QLatin1String ending : {QLatin1String(".raw.bdf"), QLatin1String(".edf"), QLatin1String(".log")}) {
        if (path.endsWith(ending, Qt::CaseInsensitive))
            return path.chopped(ending.size());
    }
    return path;
}

QString lineText(const RecordingJournal::Settled& settled)
{
    const QString file = QFileInfo(settled.name).fileName();
    if (settled.outcome == RecordingJournal::Settled::Removed)
        return file + QStringLiteral(" held no record of signal (the recording ended within its first record); "
                                     "removed");
    return QStringLiteral("%1 was left open (the recording ended without closing it): its header counted %2 "
                          "records, it holds %3 whole; it now counts %3, without a part record after them")
        .arg(file)
        .arg(settled.countedRecords)
        .arg(settled.wholeRecords);
}

// The names whose files the settling may change: the signal files', and the event log's, which
// it writes into (or makes) beside them, or whose temporary names it removes.
QStringList basesOf(const RecordingJournal::Leftover& leftover, const ConfinedFolder& folder)
{
    QStringList bases;
    for (const RecordingJournal::File& file : leftover.files())
        bases.append(folder.path() + u'/' + baseOf(file.name));
    if (!leftover.logName().isEmpty() && (!bases.isEmpty() || leftover.notesLog()))
        bases.append(folder.path() + u'/' + baseOf(leftover.logName()));
    return bases;
}

// What was done to a signal file goes into the recording's own event log: only the file the
// recording made there (or a new one where nothing has its name, noted in the entry as the
// recording's for the lines after it), never a file put there since.
void tellLog(RecordingJournal::Leftover& leftover, const RecordingJournal::Settled& settled)
{
    if (leftover.logName().isEmpty())
        return;
    const QByteArray line = EventLog::formatLine(
        QDateTime::currentMSecsSinceEpoch(),
        settled.outcome == RecordingJournal::Settled::Removed ? QStringLiteral("EMPTY_SIGNAL_REMOVED")
                                                              : QStringLiteral("SIGNAL_FILE_REPAIRED"),
        lineText(settled));
    QString why;
    if (!leftover.appendToLog(line, &why))
        qWarning().noquote() << "Event log" << leftover.logName() << "not written (" + why + "); it would have said:"
                             << QString::fromUtf8(line).trimmed();
}

} // namespace

void CrashedRecordings::settle(const QString& dataFolder)
{
    if (dataFolder.isEmpty())
        return;
    const auto folder = std::make_shared<const ConfinedFolder>(dataFolder);
    for (RecordingJournal::Leftover& leftover : RecordingJournal::takeLeftovers(folder)) {
        const QStringList bases = basesOf(leftover, *folder);
        // A command that changes these files holds the names: settled at a later listing.
        RecordingName held;
        if (!bases.isEmpty()) {
            held = RecordingName::holdForChange(bases);
            if (!held.isValid())
                continue;
        }
        leftover.settleLogName();
        for (const RecordingJournal::File& file : leftover.files()) {
            const RecordingJournal::Settled settled = leftover.settle(file);
            if (settled.outcome == RecordingJournal::Settled::Untouched)
                continue;
            qInfo().noquote() << "Crashed recording's file" << settled.name
                              << (settled.outcome == RecordingJournal::Settled::Removed ? "removed" : "repaired");
            tellLog(leftover, settled);
        }
        leftover.drop();
    }
}
