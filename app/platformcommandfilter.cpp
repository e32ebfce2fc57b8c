#include "platformcommandfilter.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

struct Parsed
{
    QString command;
    // Every value given under a key that reads "action" in any case: the
    // filter judges all of them, whichever one the command ends up using.
    QStringList actions;
};

// The command API's reading of a message text: "{..." is JSON (keys
// lower-cased in ascending order, later ones winning, non-string values
// empty); a text without "?" is a bare name; otherwise exactly one "?"
// separates the name from "&"-joined key=value items.
Parsed parse(const QString& message)
{
    Parsed parsed;
    if (message.startsWith(QLatin1Char('{'))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return parsed;
        const QJsonObject object = doc.object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key().toLower();
            const QString value = it.value().isString() ? it.value().toString() : QString();
            if (key == QLatin1String("command"))
                parsed.command = value;
            else if (key == QLatin1String("action"))
                parsed.actions << value;
        }
    } else if (!message.contains(QLatin1Char('?'))) {
        parsed.command = message;
    } else {
        const QStringList parts = message.split(QLatin1Char('?'));
        if (parts.size() != 2)
            return parsed;
        parsed.command = parts.at(0);
        for (const QString& item : parts.at(1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const QStringList pieces = item.split(QLatin1Char('='));
            if (pieces.at(0).compare(QLatin1String("action"), Qt::CaseInsensitive) == 0)
                parsed.actions << (pieces.size() > 1 ? pieces.at(1) : QString());
        }
    }
    parsed.command = parsed.command.toLower();
    return parsed;
}

bool readsRecordsOnly(const QStringList& actions)
{
    for (const QString& action : actions) {
        const QString a = action.trimmed().toLower();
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
    return parse(message).command;
}

bool PlatformCommandFilter::isAllowed(const QString& message, QString* command)
{
    const Parsed parsed = parse(message);
    if (command)
        *command = parsed.command;
    if (!allowedCommands().contains(parsed.command))
        return false;
    // "records" also deletes and writes files; the platform may list and read.
    if (parsed.command == QLatin1String("records"))
        return readsRecordsOnly(parsed.actions);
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
