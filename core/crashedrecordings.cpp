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

// The recording a signal file belongs to: its path without the ending.
QString baseOf(const QString& path)
{
    for (const QLatin1String ending : {QLatin1String(".raw.bdf"), QLatin1String(".edf")}) {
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

} // namespace

void CrashedRecordings::settle(const QString& dataFolder)
{
    if (dataFolder.isEmpty())
        return;
    const auto folder = std::make_shared<const ConfinedFolder>(dataFolder);
    for (RecordingJournal::Leftover& leftover : RecordingJournal::takeLeftovers(folder)) {
        QStringList bases;
        for (const RecordingJournal::File& file : leftover.files())
            bases.append(folder->path() + u'/' + baseOf(file.name));
        // A command that changes these files holds the names: settled at a later listing.
        RecordingName held;
        if (!bases.isEmpty()) {
            held = RecordingName::holdForChange(bases);
            if (!held.isValid())
                continue;
        }
        for (const RecordingJournal::File& file : leftover.files()) {
            const RecordingJournal::Settled settled = leftover.settle(file);
            if (settled.outcome == RecordingJournal::Settled::Untouched)
                continue;
            qInfo().noquote() << "Crashed recording's file" << settled.name
                              << (settled.outcome == RecordingJournal::Settled::Removed ? "removed" : "repaired");
            if (leftover.logName().isEmpty())
                continue;
            const QByteArray line = EventLog::formatLine(
                QDateTime::currentMSecsSinceEpoch(),
                settled.outcome == RecordingJournal::Settled::Removed ? QStringLiteral("EMPTY_SIGNAL_REMOVED")
                                                                      : QStringLiteral("SIGNAL_FILE_REPAIRED"),
                lineText(settled));
            if (!EventLog::appendLine(*folder, folder->path() + u'/' + leftover.logName(), line))
                qWarning().noquote() << "Cannot write to the event log" << leftover.logName();
        }
        leftover.drop();
    }
}
