/*
 * Binds a settings object's properties to a file through a MetaDescriptor built lazily over the
 * object itself, which does the XML or JSON reading and writing. reload() reads the file, moves an
 * unreadable one aside and may write it anew. save() refuses to write over a file that was not
 * read successfully. changedProperty() saves after each change when autoSave is on and no load is
 * running. The capability methods describe each non-secret property to a client as JSON or as
 * quoted text.
 */
#include "ovsettings.h"

#include "fileutilities.h"
#include "globalconsole.h"
#include "metadescription.h"
#include "metadescriptor.h"
#include "texthelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

namespace {

// The text, as UTF-8, is the source key, looked up in the given context, "Generic" by default.
QString translated(const QString& text, const char* context = "Generic")
{
    return QCoreApplication::translate(context, text.toUtf8().constData());
}

QString withoutMarker(QString text)
{
    // "!-" marks a unit that the client shows without a separating blank.
    if (text.startsWith(QLatin1String("!-")))
        text.remove(0, 2);
    return text;
}

bool isNumberType(const QString& type)
{
    return type == QLatin1String("int") || type == QLatin1String("float") || type == QLatin1String("double");
}

// A file of nothing but white space holds no settings to lose.
bool holdsContent(const QString& path)
{
    // A missing path, or one that is not a regular file, counts as empty. A file that exists but
    // cannot be opened counts as holding content, so it is guarded rather than overwritten.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    return !file.readAll().trimmed().isEmpty();
}

} // namespace

OvSettings::OvSettings(QString path, bool save, QObject* parent, OvSettingsFormat fmt)
    : AbstractSettings(parent)
{
    setFilepath(path);
    autoSave = save;
    format = fmt;
}

OvSettings::~OvSettings()
{
    delete descriptor;
}

void OvSettings::setFilepath(QString path)
{
    // The parent directory is created before anything is read or written there.
    if (!path.isEmpty())
        FileUtilities::createIfNotExists(QFileInfo(path).absolutePath());
    filepath = path;
    // A file with content counts as unread until reload() succeeds, so save() cannot overwrite it
    // before it has been loaded.
    unreadFile = !path.isEmpty() && holdsContent(path);
    emit filePathChanged();
}

QString OvSettings::getFilepath() const
{
    return filepath;
}

void OvSettings::setAutoSave(bool value)
{
    autoSave = value;
}

bool OvSettings::getAutoSave() const
{
    return autoSave;
}

void OvSettings::setFormat(OvSettingsFormat value)
{
    format = value;
}

OvSettings::OvSettingsFormat OvSettings::getFormat() const
{
    return format;
}

AbstractMetaDescriptor* OvSettings::metaDescriptor()
{
    // The descriptor is created once, without a Qt parent, over this object, and the destructor
    // deletes it.
    if (!descriptor) {
        descriptor = new MetaDescriptor(nullptr);
        descriptor->set(this);
    }
    return descriptor;
}

QVariant OvSettings::getValue(QString name)
{
    AbstractMetaDescription* d = metaDescriptor()->propertyByName(name);
    return d ? d->getValue() : QVariant();
}

bool OvSettings::setValue(QString name, QVariant value)
{
    return metaDescriptor()->setValue(name, value);
}

bool OvSettings::containsProperty(QString name)
{
    return metaDescriptor()->propertyByName(name) != nullptr;
}

bool OvSettings::reload()
{
    if (filepath.isEmpty())
        return false;
    // Makes sure descriptor exists before it is used directly below.
    metaDescriptor();
    bool ok = true;
    // While loading is true, changedProperty() does not save, so values applied by the load never
    // trigger a write of a half-loaded state.
    loading = true;
    // An empty or missing file counts as success and leaves the current values in place.
    if (holdsContent(filepath)) {
        ok = format == JSON ? descriptor->loadFromJsonFile(filepath) : descriptor->load(filepath);
        // Each refusal the descriptor reports is written to the console with the file path.
        for (const QString& refusal : descriptor->refusals())
            GlobalConsole::writeLine(
                QStringLiteral("Settings file %1: %2").arg(QDir::toNativeSeparators(filepath), refusal));
    }
    loading = false;
    // setUnreadableFileAside() clears unreadFile only after a successful rename, so the save below
    // runs only when the old file is out of the way.
    unreadFile = !ok;
    if (!ok)
        setUnreadableFileAside();
    emit reloaded();
    // A fresh file with what was read and the defaults for the rest.
    if (!ok && !unreadFile && autoSave)
        save();
    return ok;
}

void OvSettings::setUnreadableFileAside()
{
    const QString stamp = TextHelper::DateTimeFileString(QDateTime::currentDateTime(), false);
    QString aside = filepath + QStringLiteral(".unreadable-") + stamp;
    // If the stamped name is taken, the suffixes -2, -3 and so on are tried until a free name is
    // found.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = filepath + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // When the rename fails, unreadFile stays true and save() keeps refusing to write.
    if (!QFile::rename(filepath, aside)) {
        GlobalConsole::writeLine(QStringLiteral("Settings file %1 could not be read nor moved aside; settings are not saved")
                                     .arg(QDir::toNativeSeparators(filepath)));
        return;
    }
    unreadFile = false;
    GlobalConsole::writeLine(QStringLiteral("Settings file %1 could not be read; kept as %2, settings are saved anew")
                                 .arg(QDir::toNativeSeparators(filepath), QDir::toNativeSeparators(aside)));
}

bool OvSettings::fileGuarded() const
{
    // The guard lapses once the file is gone, so deleting it allows saving again.
    return unreadFile && QFile::exists(filepath);
}

bool OvSettings::save()
{
    if (filepath.isEmpty())
        return false;
    if (fileGuarded()) {
        qWarning() << "Settings not saved: the file on disk was not read successfully:" << filepath;
        return false;
    }
    metaDescriptor();
    // format picks JSON. Any other value goes to the descriptor's save().
    const bool ok = format == JSON ? descriptor->saveToJsonFile(filepath) : descriptor->save(filepath);
    if (!ok) {
        qWarning() << "Settings could not be written:" << filepath;
        return false;
    }
    emit saved();
    return true;
}

void OvSettings::loadDefaults()
{
    metaDescriptor()->defaults();
    emit reloaded();
}

QString OvSettings::saveToString()
{
    return metaDescriptor()->saveAsXmlString();
}

bool OvSettings::loadFromXMLString(QString xml)
{
    const bool ok = metaDescriptor()->loadFromXmlString(xml);
    // Unlike the loadFromJson overloads, this emits reloaded(), even when loading failed.
    emit reloaded();
    return ok;
}

QJsonObject OvSettings::saveToJson()
{
    return metaDescriptor()->saveToJson();
}

QString OvSettings::saveToJsonString(QJsonDocument::JsonFormat fmt)
{
    return metaDescriptor()->saveToJsonString(fmt);
}

QString OvSettings::saveToJsonByteArray()
{
    // The compact JSON bytes are decoded from UTF-8 and returned as a QString.
    return QString::fromUtf8(metaDescriptor()->saveToJsonByteArray(QJsonDocument::Compact));
}

bool OvSettings::loadFromJson(const QByteArray& json)
{
    return metaDescriptor()->loadFromJson(json);
}

bool OvSettings::loadFromJson(const QJsonDocument& json)
{
    return metaDescriptor()->loadFromJson(json);
}

bool OvSettings::loadFromJson(const QJsonObject& json)
{
    return metaDescriptor()->loadFromJson(json);
}

bool OvSettings::loadFromJson(const QString& json)
{
    return metaDescriptor()->loadFromJson(json);
}

bool OvSettings::loadFromQVariantMap(QMap<QString, QVariant> map)
{
    return metaDescriptor()->loadFromQVariantMap(map);
}

QMap<QString, QVariant> OvSettings::getQVariantMap()
{
    return metaDescriptor()->getQVariantMap();
}

QString OvSettings::getTextValue(QString name)
{
    // An unknown name, or a description that is not a MetaDescription, gives an empty string.
    auto* d = qobject_cast<MetaDescription*>(metaDescriptor()->propertyByName(name));
    return d ? d->textValue() : QString();
}

bool OvSettings::setTextValue(QString name, QString text)
{
    return metaDescriptor()->setTextValue(name, text);
}

MetaDescription* OvSettings::getPropertyByName(QString name)
{
    // A null result covers both an unknown name and a description that is not a MetaDescription.
    return qobject_cast<MetaDescription*>(metaDescriptor()->propertyByNameIgnoringCase(name));
}

QList<QString> OvSettings::getPropertiesNames()
{
    QList<QString> names;
    for (AbstractMetaDescription* d : metaDescriptor()->getProperties())
        names.append(d->name);
    return names;
}

QString OvSettings::getClassName()
{
    return QString::fromLatin1(metaObject()->className());
}

bool OvSettings::isSecret(QString name)
{
    for (AbstractMetaDescription* d : metaDescriptor()->getProperties()) {
        // The name matches regardless of case. An unknown name gives false, and isWriteProtected()
        // below works the same way.
        if (d->secret && d->name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool OvSettings::isWriteProtected(QString name)
{
    for (AbstractMetaDescription* d : metaDescriptor()->getProperties()) {
        if (d->writeProtected && d->name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void OvSettings::changedProperty(QString name)
{
    emit propertyChanged(name);
    // No save happens while loading is set, as during reload().
    if (autoSave && !loading)
        save();
}

QJsonArray OvSettings::getAllCapabilitiesJson(bool all)
{
    QJsonArray result;
    for (AbstractMetaDescription* d : metaDescriptor()->getProperties()) {
        // Secret properties never appear. With all false, a property must also be visible and
        // editable to appear.
        if (!d->secret && (all || (d->visible && d->editable)))
            result.append(getPropertyCapabilities(d));
    }
    return result;
}

QJsonObject OvSettings::getPropertyCapabilities(AbstractMetaDescription* d)
{
    QJsonObject o;
    if (!d || d->secret)
        return o;
    o.insert(QStringLiteral("name"), d->name);
    o.insert(QStringLiteral("type"), d->typeName);
    const QString nameTr = translated(d->name);
    // Translated forms are added only when translation changes the text, so an untranslated
    // property has no nameTranslated key.
    if (nameTr != d->name)
        o.insert(QStringLiteral("nameTranslated"), nameTr);
    const QVariant value = d->getValue();
    // Enum values go out as key text. A float goes through numberText() and back to double, so the
    // JSON number is the one its text shows.
    if (d->isEnumType())
        o.insert(QStringLiteral("value"), MetaDescription::valueText(value, d->enumerator()));
    else if (value.metaType().id() == QMetaType::Float)
        o.insert(QStringLiteral("value"), MetaDescription::numberText(value).toDouble());
    else
        o.insert(QStringLiteral("value"), QJsonValue::fromVariant(value));
    if (d->hasDefault)
        o.insert(QStringLiteral("default"), d->defaultValue);
    if (d->hasMinimum)
        o.insert(QStringLiteral("min"), d->minimum);
    if (d->hasMaximum)
        o.insert(QStringLiteral("max"), d->maximum);
    if (d->hasStep)
        o.insert(QStringLiteral("step"), d->step);
    if (d->hasSpecialType)
        o.insert(QStringLiteral("specialType"), d->specialType);
    if (!d->category.isEmpty()) {
        o.insert(QStringLiteral("category"), d->category);
        const QString tr = translated(d->category);
        if (tr != d->category)
            o.insert(QStringLiteral("categoryTranslated"), tr);
    }
    // Each attribute is copied under its own key. An attribute named like an earlier key, such as
    // "name", replaces it, and a key inserted later, such as "pickOption", replaces an attribute
    // of that name.
    for (auto it = d->attributes.cbegin(); it != d->attributes.cend(); ++it)
        o.insert(it.key(), it.value());
    if (!d->pickOption.isEmpty())
        o.insert(QStringLiteral("pickOption"), d->pickOption);
    if (!d->pickExtensions.isEmpty())
        o.insert(QStringLiteral("pickExtensions"), d->pickExtensions);
    if (!d->suffix.isEmpty()) {
        // Example: a suffix "!-%" is output and translated as "%".
        const QString suffix = withoutMarker(d->suffix);
        o.insert(QStringLiteral("suffix"), suffix);
        const QString tr = translated(suffix);
        if (tr != suffix)
            o.insert(QStringLiteral("suffixTranslated"), tr);
    }
    if (!d->prefix.isEmpty()) {
        const QString prefix = withoutMarker(d->prefix);
        o.insert(QStringLiteral("prefix"), prefix);
        const QString tr = translated(prefix);
        if (tr != prefix)
            o.insert(QStringLiteral("prefixTranslated"), tr);
    }
    if (d->attributes.contains(QStringLiteral("Description")))
        o.insert(QStringLiteral("description"), translated(d->attributes.value(QStringLiteral("Description"))));
    if (d->isEnumType()) {
        const QMetaEnum e = d->enumerator();
        QJsonArray keys;
        QJsonArray keysTr;
        for (int i = 0; i < e.keyCount(); ++i) {
            const QString key = QString::fromLatin1(e.key(i));
            keys.append(key);
            // The enum's name is the translation context. Keys are appended in order, so
            // enumTranslations lines up with enum by index.
            keysTr.append(QCoreApplication::translate(e.name(), e.key(i)));
        }
        o.insert(QStringLiteral("enum"), keys);
        o.insert(QStringLiteral("enumTranslations"), keysTr);
    }
    if (!d->defaultAllowed)
        o.insert(QStringLiteral("hideDefault"), true);
    if (d->readOnly)
        o.insert(QStringLiteral("readOnly"), true);
    if (!d->visible)
        o.insert(QStringLiteral("hidden"), true);
    if (!d->visibleBound.isEmpty()) {
        QStringList conditions;
        // Each condition becomes "key:value", and the conditions are joined with semicolons, so
        // two conditions read like "a:1;b:2".
        for (auto it = d->visibleBound.cbegin(); it != d->visibleBound.cend(); ++it)
            conditions.append(it.key() + QLatin1Char(':') + it.value());
        o.insert(QStringLiteral("visibleBound"), conditions.join(QLatin1Char(';')));
    }
    return o;
}

QString OvSettings::capabilityText(AbstractMetaDescription* d)
{
    auto item = [](const QString& key, const QString& value) {
        // Each item reads "key"="value". Example: a property Speed gives "name"="Speed".
        return QLatin1Char('"') + key + QStringLiteral("\"=\"") + value + QLatin1Char('"');
    };
    QStringList items;
    auto* md = qobject_cast<MetaDescription*>(d);
    items << item(QStringLiteral("name"), d->name) << item(QStringLiteral("type"), d->typeName)
          << item(QStringLiteral("default"), d->defaultValue)
          << item(QStringLiteral("value"), md ? md->textValue() : d->getValue().toString());
    // Minimum, maximum and step appear only for int, float and double, with 6 significant digits,
    // so 0.1234567 becomes 0.123457.
    if (isNumberType(d->typeName)) {
        items << item(QStringLiteral("minimum"), QString::number(d->minimum, 'g', 6))
              << item(QStringLiteral("maximum"), QString::number(d->maximum, 'g', 6))
              << item(QStringLiteral("step"), QString::number(d->step, 'g', 6));
    }
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QList<QMap<QString, QString>> OvSettings::getAllCapabilities()
{
    QList<QMap<QString, QString>> result;
    for (AbstractMetaDescription* d : metaDescriptor()->getProperties()) {
        if (!d->secret)
            result.append({{d->name, capabilityText(d)}});
    }
    return result;
}

QMap<QString, QString> OvSettings::getPropertyCapabilities(QString name)
{
    AbstractMetaDescription* d = metaDescriptor()->propertyByName(name);
    if (!d || d->secret)
        return {};
    return {{d->name, capabilityText(d)}};
}

bool OvSettings::toogleItemInStringList(QList<QString>& list, QString item, bool add)
{
    // Trimming comes first, so " a " and "a" are the same item, and a blank item returns false.
    // The result is true only when the list changed.
    item = item.trimmed();
    if (item.isEmpty())
        return false;
    const qsizetype index = list.indexOf(item);
    if (add) {
        if (index >= 0)
            return false;
        list.append(item);
        return true;
    }
    if (index < 0)
        return false;
    list.removeAt(index);
    return true;
}

QString OvSettings::writeComponentsToString(QList<OvSettings*>& list)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    // Every settings object writes its content inside one Component element, and null entries are
    // skipped. writeEndDocument() closes the open element.
    writer.writeStartElement(QStringLiteral("Component"));
    for (OvSettings* settings : list) {
        if (settings)
            settings->metaDescriptor()->saveXmlContent(writer);
    }
    writer.writeEndDocument();
    return text;
}

void OvSettings::writeComponentsToFile(QIODevice& device, QList<OvSettings*>& list)
{
    // If the device cannot be opened, nothing is written and no error is reported.
    if (!device.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    device.write(writeComponentsToString(list).toUtf8());
    device.close();
}

bool OvSettings::saveListFromString(QList<OvSettings*>& list, QString path)
{
    // The result is whatever writeTextFile() reports for writing the combined text to path.
    return AbstractMetaDescriptor::writeTextFile(path, writeComponentsToString(list));
}
