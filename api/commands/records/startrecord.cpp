#include "startrecord.h"

#include "applicationcontext.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "fileutilities.h"
#include "recordingfiles.h"

#include <QFileInfo>

StartRecord::StartRecord(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool StartRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QString path = args.value(QStringLiteral("path"));
    if (!path.isEmpty()) {
        // The same check the core makes when it opens the files.
        const QString folder = context()->dataFolder();
        FileUtilities::createIfNotExists(folder);
        QString why;
        QString base = FileUtilities::resolveInside(folder, path, &why);
        if (base.isEmpty()) {
            result.insert(QStringLiteral("error"),
                          QStringLiteral("The record name must stay inside the data folder: ") + why);
            return false;
        }
        if (base.endsWith(QStringLiteral(".edf"), Qt::CaseInsensitive))
            base.chop(4);
        const QString link = FileUtilities::linkAmong(base, recordingFileSuffixes());
        if (!link.isEmpty()) {
            result.insert(QStringLiteral("error"), QStringLiteral("The recording's file %1 is a symbolic link")
                                                       .arg(QFileInfo(link).fileName()));
            return false;
        }
        // Recordings are never written over, so the core could not open this
        // name's file: answered here instead of a posted start that fails
        // after a true answer (or stops a running recording of that name).
        if (QFileInfo::exists(base + QStringLiteral(".edf"))) {
            result.insert(QStringLiteral("error"),
                          QStringLiteral("A recording named '%1' already exists; choose another name").arg(path));
            return false;
        }
    }
    // A rate the files cannot hold truly is refused here, not after a true answer.
    const float rate = core->getCurrentDeviceFrequency();
    const QString rateRefusal = rate > 0.0f ? EDFWriter::rateRefusal(double(rate)) : QString();
    if (!rateRefusal.isEmpty()) {
        result.insert(QStringLiteral("error"), QStringLiteral("The recording cannot start: ") + rateRefusal);
        return false;
    }
    if (args.contains(QStringLiteral("noinvoke"))) {
        if (!core->startRecord(path, true)) {
            result.insert(QStringLiteral("error"), QStringLiteral("Record could not be started"));
            return false;
        }
        return true;
    }
    QMetaObject::invokeMethod(core, [core, path] { core->startRecord(path, true); }, Qt::QueuedConnection);
    return true;
}

QString StartRecord::getDescription() const
{
    return tr("Starts a recording (EDF+, and the raw BDF+ file and the derived-values table as the settings "
              "say); answers before it has started");
}

QMap<QString, QString> StartRecord::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Device slot, 0 by default")},
        {QStringLiteral("path"), tr("Name of the recording inside the data folder; a time-stamped name when "
                                    "empty")},
        {QStringLiteral("noinvoke"), tr("When present, the recording starts before the answer")},
    });
}
