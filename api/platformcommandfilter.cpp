#include "platformcommandfilter.h"

#include "messagetext.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Judges the value of every key that reads "action" in any case, whichever
// one the command ends up using.
bool readsRecordsOnly(const QMap<QString, QString>& args)
{
    for (auto it = args.cbegin(); it != args.cend(); ++it) {
        if (it.key().compare(QLatin1String("action"), Qt::CaseInsensitive) != 0)
            continue;
        const QString a = it.value().trimmed().toLower();
        if (!a.isEmpty() && a != QLatin1String("files") && a != QLatin1String("get"))
            return false;
    }
    return true;
}

} // namespace

const QSet<QString>& PlatformCommandFilter::allowedCommands()
{
    static const QSet<QString> allowed = {
        // indexes, rhythms, spectra and signals
        QStringLiteral("meditation"), QStringLiteral("meditationhistory"), QStringLiteral("concentration"),
        QStringLiteral("concentrationhistory"), QStringLiteral("bci"), QStringLiteral("bcis"),
        QStringLiteral("enabledatagrabmode"), QStringLiteral("disabledatagrabmode"), QStringLiteral("filtereddata"),
        QStringLiteral("grabfiltereddata"), QStringLiteral("rawdata"), QStringLiteral("grabrawdata"),
        QStringLiteral("rhythms"), QStringLiteral("rhythmshistory"), QStringLiteral("lastspectrum"),
        QStringLiteral("grabspectrum"), QStringLiteral("getspectrum"), QStringLiteral("getfilters"),
        QStringLiteral("getdatastoragetime"),
        // devices
        QStringLiteral("startsearch"), QStringLiteral("stopsearch"), QStringLiteral("listdevices"),
        QStringLiteral("devicecount"), QStringLiteral("getdeviceinfo"), QStringLiteral("startdevice"),
        QStringLiteral("currentdeviceinfo"), QStringLiteral("currentdevicesinfo"),
        QStringLiteral("getfavoritedevicename"),
        // a session's recording and its marks
        QStringLiteral("startrecord"), QStringLiteral("stoprecord"), QStringLiteral("pauserecord"),
        QStringLiteral("continuerecord"), QStringLiteral("addedfannotation"), QStringLiteral("addlogitem"),
        QStringLiteral("getuserrecords"), QStringLiteral("records"),
        // about the program
        QStringLiteral("version"), QStringLiteral("controloptions"), QStringLiteral("screeninfo"),
        QStringLiteral("gamemanage"),
    };
    return allowed;
}

QString PlatformCommandFilter::commandName(const QString& message)
{
    return MessageText::parse(message).command.toLower();
}

bool PlatformCommandFilter::isAllowed(const QString& message, QString* command)
{
    const MessageText parsed = MessageText::parse(message);
    const QString name = parsed.command.toLower();
    if (command)
        *command = name;
    return isAllowedCommand(name, parsed.args);
}

bool PlatformCommandFilter::isAllowedCommand(const QString& name, const QMap<QString, QString>& args)
{
    if (!allowedCommands().contains(name))
        return false;
    // "records" also deletes and writes files; the platform may list and read.
    if (name == QLatin1String("records"))
        return readsRecordsOnly(args);
    return true;
}

QString PlatformCommandFilter::refusalReply(const QString& command)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("command"), command);
    reply.insert(QStringLiteral("result"), false);
    reply.insert(QStringLiteral("error"),
                 QStringLiteral("Command '") + command + QStringLiteral("' is not available to the platform page"));
    reply.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")));
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}
