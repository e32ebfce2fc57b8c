#include "stoprecord.h"

#include "recordfiles.h"

#include "dudedecore.h"
#include "fileutilities.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>

bool StopRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    qDebug() << "STOP ON WEB COMMAND";
    QString recordError;
    const QStringList paths = core->stopRecord(&recordError);
    if (paths.isEmpty() && recordError.isEmpty()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Record has not been started"));
        return false;
    }

    QString error;
    if (recordError == DudedeCore::NoSignalWritten)
        error = recordError;
    else if (!recordError.isEmpty())
        error = QStringLiteral("The recording ended early: ") + recordError + QStringLiteral(". ");
    // A recording that ended before its first whole second has no signal file
    // (only its event log and table): that is no success.
    bool signalWritten = false;
    for (const QString& path : paths)
        signalWritten = signalWritten || path.endsWith(QLatin1String(".edf"), Qt::CaseInsensitive);
    QJsonArray files;
    QString baseName;
    qint64 budget = RecordFiles::MaxReplyFileBytes;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString type = info.suffix().toLower();
        QByteArray data;
        switch (RecordFiles::readWithinBudget(path, &budget, &data)) {
        case RecordFiles::ReadResult::Read:
            files.append(QJsonObject{{QStringLiteral("type"), type},
                                     {QStringLiteral("data"), FileUtilities::base64_encode(data)}});
            if (baseName.isEmpty()) {
                const QString name = info.fileName();
                baseName = type.isEmpty() ? name : name.left(name.size() - type.size() - 1);
            }
            break;
        case RecordFiles::ReadResult::CannotOpen:
            qDebug().noquote() << "Failed to open " + type + " file!";
            error += (error.isEmpty() || error.endsWith(u' ') ? QString() : QStringLiteral(". ")) + type
                     + QStringLiteral(" could not be read. ");
            break;
        case RecordFiles::ReadResult::TooLarge:
            error += (error.isEmpty() || error.endsWith(u' ') ? QString() : QStringLiteral(". ")) + type
                     + QStringLiteral(" left out: the reply would pass ") + RecordFiles::maxReplySizeText()
                     + QStringLiteral(" of file data. ");
            break;
        }
    }
    if (!error.isEmpty())
        result.insert(QStringLiteral("error"), error);
    result.insert(QStringLiteral("files"), files);
    result.insert(QStringLiteral("baseName"), baseName);
    return !files.isEmpty() && signalWritten;
}

QString StopRecord::getDescription() const
{
    return tr("Stops the recording and returns its files");
}

QMap<QString, QString> StopRecord::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("files"), tr("The recording's files: [{\"type\": extension, \"data\": Base64}]")},
        {QStringLiteral("baseName"), tr("File name of the recording without folder and extension")},
        {QStringLiteral("error"), tr("Files that could not be returned, why a recording ended early, and "
                                     "that one shorter than a second has no signal file")},
    });
}
