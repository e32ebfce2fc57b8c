#include "getuserrecords.h"

#include "applicationcontext.h"
#include "confinedfolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

// Whether the line holds the item type: a tab, the type and a tab, in any letter case.
bool holdsType(const QString& line, const QString& type)
{
    return line.contains(QLatin1Char('\t') + type + QLatin1Char('\t'), Qt::CaseInsensitive);
}

// Takes from one line the first still-missing type of `wanted` that it holds.
void takeFirstHeld(const QString& line, const QStringList& wanted, QJsonObject& found)
{
    for (const QString& type : wanted) {
        if (found.contains(type) || !holdsType(line, type))
            continue;
        found.insert(type, line.section(QLatin1Char('\t'), 2, 2));
        return;
    }
}

} // namespace

QJsonObject GetUserRecords::identityItems(const QByteArray& logText)
{
    static const QStringList required = {QStringLiteral("GUID"), QStringLiteral("User"), QStringLiteral("Date"),
                                         QStringLiteral("Timestamp")};
    static const QStringList optional = {QStringLiteral("Device")};
    QJsonObject found;
    const QString text = QString::fromUtf8(logText);
    for (QStringView piece : QStringView(text).split(QLatin1Char('\n'))) {
        if (piece.endsWith(QLatin1Char('\r')))
            piece.chop(1);
        const QString line = piece.toString();
        takeFirstHeld(line, required, found);
        takeFirstHeld(line, optional, found);
    }
    for (const QString& type : required) {
        if (!found.contains(type))
            return {};
    }
    return found;
}

bool GetUserRecords::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    QJsonArray files;
    const QString folder = context()->dataFolder();
    const QFileInfoList recordings =
        folder.isEmpty() ? QFileInfoList()
                         : QDir(folder).entryInfoList({QStringLiteral("*.edf")}, QDir::Files | QDir::Hidden,
                                                      QDir::Name | QDir::IgnoreCase);
    const ConfinedFolder dir(folder);
    for (const QFileInfo& edf : recordings) {
        const QString name = edf.fileName();
        // The log is read through the folder's descriptor: an entry swapped
        // for a link since the listing leads nowhere.
        QFile log;
        if (!dir.open(name.left(name.size() - 4) + QStringLiteral(".log"), ConfinedFolder::Mode::Read, log))
            continue;
        QByteArray head = log.read(MaxLogHeadBytes);
        // A line cut at the end of the head would give a cut value.
        if (!log.atEnd())
            head.truncate(head.lastIndexOf('\n') + 1);
        const QJsonObject items = identityItems(head);
        if (!items.isEmpty())
            files.append(items);
    }
    result.insert(QStringLiteral("files"), files);
    return true;
}

QString GetUserRecords::getDescription() const
{
    return tr("The recordings of the data folder that name their user, with the user, the date and the device "
              "from the first lines (64 KiB) of their event logs");
}

QMap<QString, QString> GetUserRecords::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("files"), tr("One object per recording: GUID, User, Date, Timestamp and Device")},
    });
}
