#include "startrecord.h"

#include "applicationcontext.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "fileutilities.h"
#include "recordingfiles.h"
#include "recordingjournal.h"
#include "recordingnames.h"

#include <QFileInfo>

StartRecord::StartRecord(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool StartRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    // Every start that can be known to fail is answered here, before anything
    // is posted: a true answer means the core is about to record.
    auto refuse = [&result](const QString& error) {
        result.insert(QStringLiteral("error"), error);
        return false;
    };
    const float rate = core->getCurrentDeviceFrequency();
    if (rate < 1.0f)
        return refuse(QStringLiteral("The device delivers %1 Hz; a recording needs at least 1 Hz")
                          .arg(QString::number(double(rate))));
    // A rate the files cannot hold truly is refused here, not after a true answer.
    const QString rateRefusal = EDFWriter::rateRefusal(double(rate));
    if (!rateRefusal.isEmpty())
        return refuse(QStringLiteral("The recording cannot start: ") + rateRefusal);
    QString why;
    const QString folder = context()->dataFolder();
    if (!RecordingName::prepareFolder(folder, folder, &why))
        return refuse(QStringLiteral("Record could not be started: ") + why);
    RecordingName name;
    const QString path = args.value(QStringLiteral("path"));
    if (!path.isEmpty()) {
        QString base = FileUtilities::resolveInside(folder, path, &why);
        if (base.isEmpty())
            return refuse(QStringLiteral("The record name must stay inside the data folder: ") + why);
        if (RecordingJournal::holdsName(path))
            return refuse(QStringLiteral("The record name must stay inside the data folder: ") + RecordingJournal::nameRefusal());
        if (base.endsWith(QStringLiteral(".edf"), Qt::CaseInsensitive))
            base.chop(4);
        // A name whose files cannot exist here would fail on the core after a true answer.
        if (!RecordingName::fitsFileSystem(base, &why))
            return refuse(QStringLiteral("Record could not be started: ") + why);
        const QString link = FileUtilities::linkAmong(base, recordingFileSuffixes());
        if (!link.isEmpty())
            return refuse(
                QStringLiteral("The recording's file %1 is a symbolic link").arg(QFileInfo(link).fileName()));
        // Held from now until the recording closes: a second start of this
        // name, in the same batch or on another slot, is refused here, and
        // no file of an earlier recording is ever written over.
        name = RecordingName::reserve(base);
        if (!name.isValid())
            return refuse(QStringLiteral("A recording named '%1' already exists; choose another name").arg(path));
        if (!RecordingName::prepareFolder(QFileInfo(base).absolutePath(), folder, &why))
            return refuse(QStringLiteral("Record could not be started: ") + why);
    }
    if (args.contains(QStringLiteral("noinvoke"))) {
        if (!core->startRecord(name, true, &why))
            return refuse(QStringLiteral("Record could not be started: ") + why);
        return true;
    }
    // A start that fails on the core's thread after all is told by the node's
    // next answers ("currentdeviceinfo", "stoprecord", the "records" listing);
    // a stop that comes before it has run cancels it.
    core->postStartRecord(name, true);
    return true;
}

QString StartRecord::getDescription() const
{
    return tr("Starts a recording (EDF+, and the raw BDF+ file and the derived-values table as the settings "
              "say); answers before it has started, after every check that can be made before it");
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
