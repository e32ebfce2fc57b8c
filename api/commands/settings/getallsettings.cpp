#include "getallsettings.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"
#include "languagecontext.h"
#include "playerfile.h"
#include "virtualdevicessettings.h"

#include <QJsonArray>
#include <QMetaEnum>
#include <QMetaProperty>

namespace {

// The catalogue code asked for ("en", "en_US", "en-US"), or empty when the program has no such catalogue.
QString catalogueFor(QString asked)
{
    asked.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QList<QString> available = LanguageContext::availableLanguages();
    for (const QString& code : available) {
        if (code.compare(asked, Qt::CaseInsensitive) == 0)
            return code;
    }
    for (const QString& code : available) {
        if (code.section(QLatin1Char('_'), 0, 0).compare(asked, Qt::CaseInsensitive) == 0)
            return code;
    }
    return {};
}

QString inLanguage(const QString& text, const QString& context, const QString& language)
{
    return LanguageContext::multilingualTranslate(text, context).value(language, text);
}

// Sets `key` to the text of `source` in the language, or removes it where the
// language keeps the text as it is (as the capabilities do in the program's own language).
void translateInto(QJsonObject& o, const QString& key, const QString& sourceKey, const QString& language)
{
    const QString source = o.value(sourceKey).toString();
    const QString text = source.isEmpty() ? source : inLanguage(source, QStringLiteral("Generic"), language);
    if (text != source)
        o.insert(key, text);
    else
        o.remove(key);
}

// The capability texts of one settings object in another language than the program's.
QJsonArray capabilitiesIn(const QJsonArray& capabilities, const QMetaObject* meta, const QString& language)
{
    QJsonArray out;
    for (const QJsonValue& value : capabilities) {
        QJsonObject o = value.toObject();
        translateInto(o, QStringLiteral("nameTranslated"), QStringLiteral("name"), language);
        translateInto(o, QStringLiteral("categoryTranslated"), QStringLiteral("category"), language);
        translateInto(o, QStringLiteral("suffixTranslated"), QStringLiteral("suffix"), language);
        translateInto(o, QStringLiteral("prefixTranslated"), QStringLiteral("prefix"), language);
        if (o.contains(QStringLiteral("Description")))
            o.insert(QStringLiteral("description"),
                     inLanguage(o.value(QStringLiteral("Description")).toString(), QStringLiteral("Generic"), language));
        const int index = meta->indexOfProperty(o.value(QStringLiteral("name")).toString().toLatin1().constData());
        if (o.contains(QStringLiteral("enum")) && index >= 0 && meta->property(index).isEnumType()) {
            const QString context = QString::fromLatin1(meta->property(index).enumerator().name());
            QJsonArray names;
            for (const QJsonValue& key : o.value(QStringLiteral("enum")).toArray())
                names.append(inLanguage(key.toString(), context, language));
            o.insert(QStringLiteral("enumTranslations"), names);
        }
        out.append(o);
    }
    return out;
}

} // namespace

bool GetAllSettings::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    KelvoraSettings* settings = context()->settings();
    VirtualDevicesSettings* virtualDevices = context()->virtualDevicesSettings();
    if (!settings || !virtualDevices) {
        result.insert(QStringLiteral("error"), QStringLiteral("Settings are not available"));
        return false;
    }
    // A page in one language asks for its texts in that language, whatever the program shows.
    QString language;
    if (const auto asked = args.constFind(QStringLiteral("language")); asked != args.cend()) {
        language = catalogueFor(asked.value());
        if (language.isEmpty()) {
            result.insert(QStringLiteral("error"),
                          QStringLiteral("No texts in the language '%1'; the program has: %2")
                              .arg(asked.value(), QStringList(LanguageContext::availableLanguages()).join(u", ")));
            return false;
        }
    }
    // Capabilities leave the secret settings out.
    QJsonArray all = settings->getAllCapabilitiesJson(false);
    QJsonArray virtualAll = virtualDevices->getAllCapabilitiesJson(false);
    if (!language.isEmpty() && language != LanguageContext::currentLanguage()) {
        all = capabilitiesIn(all, settings->metaObject(), language);
        virtualAll = capabilitiesIn(virtualAll, virtualDevices->metaObject(), language);
    }
    // The player's file is named as every answer names files: relative to the data folder.
    for (qsizetype i = 0; i < virtualAll.size(); ++i) {
        QJsonObject o = virtualAll.at(i).toObject();
        if (o.value(QStringLiteral("name")).toString() != QLatin1String("EDFPath"))
            continue;
        o.insert(QStringLiteral("value"),
                 PlayerFile::nameForClients(context()->dataFolder(), o.value(QStringLiteral("value")).toString()));
        virtualAll.replace(i, o);
    }
    result.insert(QStringLiteral("settings"), all);
    result.insert(QStringLiteral("virtualDeviceSettings"), virtualAll);
    return true;
}

QString GetAllSettings::getDescription() const
{
    return tr("The visible and editable settings with their values, limits and descriptions");
}

QMap<QString, QString> GetAllSettings::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("language"), tr("Optional: the language of the texts (e.g. 'en_US' or 'en'), whatever the "
                                        "program's own; refused when the program has no texts in it")},
    });
}

QMap<QString, QString> GetAllSettings::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("settings"), tr("Application settings: one object per setting")},
        {QStringLiteral("virtualDeviceSettings"), tr("Settings of the signal generator and the EDF player")},
    });
}
