/*
 * Keeps an ordered list of property descriptions and a name map, and moves their values to and
 * from variant maps, JSON and XML. Every writer filters through written(): only editable
 * descriptions are written, and secret ones only with Secrets::Keep. Most imports end in
 * importValue, which checks the value through SettingConversion and records each refused value in
 * m_refusals; each top-level load clears that list first. Byte arrays, points and sizes read from
 * XML are set directly instead. Files are replaced whole through writeTextFile. Subclasses fill
 * the list with append and supply getClassName, which names the XML root element.
 */
#include "abstractmetadescriptor.h"

#include "abstractmetadescription.h"
#include "metadescription.h"
#include "settingconversion.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QPoint>
#include <QPointF>
#include <QSaveFile>
#include <QSize>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Type names match ignoring case, so a description typed "qpointf" still takes the QPointF
// branches below.
bool sameType(const AbstractMetaDescription* d, const char* type)
{
    return d->typeName.compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

QMetaEnum enumOf(AbstractMetaDescription* d)
{
    // Non-enum descriptions get an invalid QMetaEnum, so callers can pass the result to
    // MetaDescription::valueText for any description.
    return d->isEnumType() ? d->enumerator() : QMetaEnum();
}

// Floats are widened through their shortest text so that 0.1f is published as
// 0.1, not 0.10000000149011612.
QJsonValue jsonValueOf(AbstractMetaDescription* d, const QVariant& value)
{
    // Enum values go out as the text valueText makes from the enumerator, not as the bare integer.
    if (d->isEnumType())
        return MetaDescription::valueText(value, d->enumerator());
    if (value.metaType().id() == QMetaType::Float)
        return MetaDescription::numberText(value).toDouble();
    return QJsonValue::fromVariant(value);
}

// Only editable descriptions are stored; secrets only where asked for.
bool written(const AbstractMetaDescription* d, AbstractMetaDescriptor::Secrets secrets)
{
    return d->editable && (!d->secret || secrets == AbstractMetaDescriptor::Secrets::Keep);
}

// A value's text as an element's content. A reader turns every line break
// written as it is into a line feed, so a carriage return goes in as a
// character reference, which it gives back as written.
void writeValueText(QXmlStreamWriter& writer, const QString& text)
{
    qsizetype from = 0;
    // Copies the runs between carriage returns and writes a reference in place of each one; for
    // "a\rb" it writes "a", then &#13;, and "b" after the loop.
    for (qsizetype at = text.indexOf(QLatin1Char('\r')); at >= 0; at = text.indexOf(QLatin1Char('\r'), from)) {
        if (at > from)
            writer.writeCharacters(text.mid(from, at - from));
        writer.writeEntityReference(QStringLiteral("#13"));
        from = at + 1;
    }
    // from stays 0 only when no carriage return was found; a text ending in one, such as "\r",
    // leaves from equal to its size, so nothing more is written.
    if (from == 0)
        writer.writeCharacters(text); // also the empty text, as an empty element written open and closed
    else if (from < text.size())
        writer.writeCharacters(text.mid(from));
}

} // namespace

AbstractMetaDescriptor::AbstractMetaDescriptor(QObject* parent)
    : QObject(parent)
{
}

AbstractMetaDescriptor::~AbstractMetaDescriptor() = default;

void AbstractMetaDescriptor::append(AbstractMetaDescription* description)
{
    // The list keeps every description in order, but the map keeps only the last one appended
    // under a name, so with duplicate names propertyByName and propertyByNameIgnoringCase can
    // return different descriptions.
    m_list.append(description);
    m_map.insert(description->name, description);
}

int AbstractMetaDescriptor::count() const
{
    return int(m_list.size());
}

AbstractMetaDescription* AbstractMetaDescriptor::at(int index) const
{
    // An index out of range gives nullptr instead of failing.
    if (index < 0 || index >= m_list.size())
        return nullptr;
    return m_list.at(index);
}

QList<AbstractMetaDescription*> AbstractMetaDescriptor::getProperties() const
{
    return m_list;
}

AbstractMetaDescription* AbstractMetaDescriptor::propertyByName(const QString& name) const
{
    // Exact, case-sensitive lookup through the map; an unknown name gives nullptr.
    return m_map.value(name, nullptr);
}

AbstractMetaDescription* AbstractMetaDescriptor::propertyByNameIgnoringCase(const QString& name) const
{
    // Linear scan in list order, so the first match wins when names differ only by case.
    for (AbstractMetaDescription* d : m_list) {
        if (d->name.compare(name, Qt::CaseInsensitive) == 0)
            return d;
    }
    return nullptr;
}

QMap<QString, QString> AbstractMetaDescriptor::getPropertiesNameAndType() const
{
    QMap<QString, QString> result;
    // Duplicate names collapse to the type of the last one in list order.
    for (AbstractMetaDescription* d : m_list)
        result.insert(d->name, d->typeName);
    return result;
}

QMap<QString, QVariant> AbstractMetaDescriptor::getQVariantMap(Secrets secrets) const
{
    QMap<QString, QVariant> result;
    // Secrets::Omit is the default, so secret values stay out unless Keep is passed.
    for (AbstractMetaDescription* d : m_list) {
        if (written(d, secrets))
            result.insert(d->name, d->getValue());
    }
    return result;
}

void AbstractMetaDescriptor::defaults()
{
    for (AbstractMetaDescription* d : m_list) {
        // Read-only descriptions and those without a default keep their current values.
        if (d->editable && d->hasDefault)
            d->setDefault();
    }
}

void AbstractMetaDescriptor::clear()
{
    // Only forgets the pointers; no description is deleted here.
    m_list.clear();
    m_map.clear();
}

bool AbstractMetaDescriptor::setValue(const QString& name, const QVariant& value)
{
    // Goes straight to the description's setValue: the editable flag is not checked, and a failure
    // is not added to refusals(). An unknown name gives false.
    AbstractMetaDescription* d = propertyByNameIgnoringCase(name);
    return d ? d->setValue(value) : false;
}

bool AbstractMetaDescriptor::setTextValue(const QString& name, const QString& value)
{
    AbstractMetaDescription* d = propertyByNameIgnoringCase(name);
    return d ? d->setTextValue(value) : false;
}

bool AbstractMetaDescriptor::loadFromQVariantMap(const QMap<QString, QVariant>& map)
{
    // Keys must match names exactly, unlike in setValue. Keys with no description are ignored, and
    // a description absent from the map keeps its value. The result is true even when values were
    // refused, so callers read refusals().
    m_refusals.clear();
    for (AbstractMetaDescription* d : m_list) {
        if (!d->editable)
            continue;
        const auto it = map.constFind(d->name);
        if (it != map.constEnd())
            importValue(d, it.value());
    }
    return true;
}

QStringList AbstractMetaDescriptor::refusals() const
{
    return m_refusals;
}

void AbstractMetaDescriptor::importValue(AbstractMetaDescription* d, const QVariant& given)
{
    // A value fails in one of two ways: SettingConversion refuses it, or it converts but the
    // description's setValue rejects it, in which case notWritten supplies the reason.
    const SettingConversion conversion = SettingConversion::from(*d, given);
    if (conversion.accepted() && d->setValue(conversion.value))
        return;
    const QString reason =
        conversion.accepted() ? SettingConversion::notWritten(*d, given).error : conversion.error;
    // A secret's value stays out of the console.
    const QString kept = d->secret ? QStringLiteral("its value") : MetaDescription::valueText(d->getValue(), enumOf(d));
    // Each entry is the reason, then "; it keeps ", then the text of the value still in place.
    m_refusals.append(reason + QStringLiteral("; it keeps ") + kept);
}

QJsonObject AbstractMetaDescriptor::saveToJson(Secrets secrets) const
{
    QJsonObject result;
    // QJsonObject keeps its keys sorted, so the output is in name order, not list order.
    for (AbstractMetaDescription* d : m_list) {
        if (written(d, secrets))
            result.insert(d->name, jsonValueOf(d, d->getValue()));
    }
    return result;
}

QString AbstractMetaDescriptor::saveToJsonString(QJsonDocument::JsonFormat format, Secrets secrets) const
{
    return QString::fromUtf8(saveToJsonByteArray(format, secrets));
}

QByteArray AbstractMetaDescriptor::saveToJsonByteArray(QJsonDocument::JsonFormat format, Secrets secrets) const
{
    return QJsonDocument(saveToJson(secrets)).toJson(format);
}

bool AbstractMetaDescriptor::saveToJsonFile(const QString& file) const
{
    // Compact JSON with secrets kept, written through writeTextFile so the file is replaced whole
    // and readable by its owner only.
    return writeTextFile(file, saveToJsonString(QJsonDocument::Compact, Secrets::Keep));
}

bool AbstractMetaDescriptor::loadFromJson(const QString& json)
{
    // An empty string is refused before parsing; any other text goes on as UTF-8.
    if (json.isEmpty())
        return false;
    return loadFromJson(json.toUtf8());
}

bool AbstractMetaDescriptor::loadFromJson(const QByteArray& json)
{
    if (json.isEmpty())
        return false;
    // Bytes that do not parse give a null document, which the QJsonDocument overload refuses.
    return loadFromJson(QJsonDocument::fromJson(json));
}

bool AbstractMetaDescriptor::loadFromJson(const QJsonDocument& document)
{
    // A top-level array passes this check and is refused just below with a debug message.
    if (document.isEmpty() || document.isNull())
        return false;
    if (!document.isObject()) {
        qDebug() << "JSON is not an object." << Q_FUNC_INFO;
        return false;
    }
    return loadFromJson(document.object());
}

bool AbstractMetaDescriptor::loadFromJson(const QJsonObject& object)
{
    // An empty object imports nothing and returns false without reaching loadFromQVariantMap, so
    // refusals() is not cleared on this path.
    if (object.isEmpty()) {
        qDebug() << "JSON object is empty" << Q_FUNC_INFO;
        return false;
    }
    return loadFromQVariantMap(object.toVariantMap());
}

bool AbstractMetaDescriptor::loadFromJsonFile(const QString& file)
{
    // Cleared before opening, so a file that cannot be opened leaves an empty refusal list rather
    // than the last import's.
    m_refusals.clear();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return loadFromJson(QString::fromUtf8(f.readAll()));
}

bool AbstractMetaDescriptor::writeTextFile(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and puts it in place of path only on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = text.toUtf8();
    // A short write discards the temporary file, so the old file stays as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The rename keeps the temporary file's mode, but make sure of it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

bool AbstractMetaDescriptor::splitToDoublePair(const QString& text, double* first, double* second,
                                               const QString& separator)
{
    const QStringList parts = text.split(separator, Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return false;
    *first = parts.at(0).toDouble();
    *second = parts.at(1).toDouble();
    return true;
}

QString AbstractMetaDescriptor::saveAsXmlString(Secrets secrets)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    // The root element is named by getClassName, and each written description becomes a child
    // element named after it.
    writer.writeStartElement(getClassName());
    for (AbstractMetaDescription* d : m_list) {
        if (!written(d, secrets))
            continue;
        writer.writeStartElement(d->name);
        const QVariant value = d->getValue();
        if (sameType(d, "StringMap")) {
            QVariantMap map = value.toMap();
            // A StringMap value that gives no QVariantMap is read as a QMap of strings instead;
            // each entry becomes a child element named by its key.
            if (map.isEmpty() && value.canConvert<QMap<QString, QString>>()) {
                const auto texts = value.value<QMap<QString, QString>>();
                for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                    map.insert(it.key(), it.value());
            }
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                writer.writeTextElement(it.key(), it.value().toString());
        } else if (sameType(d, "uchar")) {
            // Single bytes are written as numbers, so 65 appears as "65", not as a character. char
            // is read as signed, which gives -128 to 127.
            writer.writeCharacters(QString::number(value.value<uchar>()));
        } else if (sameType(d, "char")) {
            writer.writeCharacters(QString::number(int(value.value<signed char>())));
        } else if (sameType(d, "QPointF")) {
            const QPointF p = value.toPointF();
            // The coordinates are joined with ";" at up to 6 significant digits: (1.5, 2) becomes
            // "1.5;2", the form loadFromXmlString splits again.
            writer.writeCharacters(QString::number(p.x(), 'g', 6) + QLatin1Char(';') + QString::number(p.y(), 'g', 6));
        } else if (sameType(d, "QPoint")) {
            const QPoint p = value.toPoint();
            writer.writeCharacters(QString::number(p.x()) + QLatin1Char(';') + QString::number(p.y()));
        } else if (sameType(d, "QSize")) {
            const QSize s = value.toSize();
            writer.writeCharacters(QString::number(s.width()) + QLatin1Char(';') + QString::number(s.height()));
        } else if (sameType(d, "QByteArray")) {
            // Bytes go out as Base64 text, so every byte value survives the XML.
            writer.writeCharacters(QString::fromLatin1(value.toByteArray().toBase64()));
        } else {
            // Everything else, enums included, is written as valueText's text, with carriage
            // returns kept by writeValueText.
            writeValueText(writer, MetaDescription::valueText(value, enumOf(d)));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

bool AbstractMetaDescriptor::save(const QString& file)
{
    // The settings file itself keeps secrets; writeTextFile makes it owner-only.
    return writeTextFile(file, saveAsXmlString(Secrets::Keep));
}

bool AbstractMetaDescriptor::load(const QString& file)
{
    m_refusals.clear();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The whole file is read as UTF-8 before parsing.
    return loadFromXmlString(QString::fromUtf8(f.readAll()));
}

bool AbstractMetaDescriptor::loadFromXmlString(const QString& xml)
{
    m_refusals.clear();
    QXmlStreamReader reader(xml);
    // Each start element is matched by exact name against the editable descriptions. The root and
    // unknown elements are passed over, and reading goes on into whatever they hold.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        AbstractMetaDescription* target = nullptr;
        const QString element = reader.name().toString();
        for (AbstractMetaDescription* d : m_list) {
            if (d->editable && d->name == element) {
                target = d;
                break;
            }
        }
        if (!target)
            continue;
        if (sameType(target, "StringMap")) {
            // No setting has this type; skip the children so the rest still loads.
            reader.skipCurrentElement();
            continue;
        }
        // readElementText sets an error on an element that has child elements; that ends the loop
        // and makes the result false.
        const QString text = reader.readElementText();
        if (reader.hasError())
            break;
        QVariant value;
        if (sameType(target, "QByteArray")) {
            value = QByteArray::fromBase64(text.toUtf8());
        } else if (sameType(target, "QPointF") || sameType(target, "QPoint") || sameType(target, "QSize")) {
            double x = 0;
            double y = 0;
            splitToDoublePair(text, &x, &y, QStringLiteral(";"));
            if (sameType(target, "QPointF"))
                value = QPointF(x, y);
            else if (sameType(target, "QPoint"))
                value = QPoint(int(x), int(y));
            else
                value = QSize(int(x), int(y));
        } else {
            // Other types go through importValue, so a refused text is listed in refusals(). Byte
            // arrays, points and sizes above are set directly and never listed.
            importValue(target, text);
            continue;
        }
        target->setValue(value);
    }
    return !reader.hasError();
}

bool AbstractMetaDescriptor::saveXmlContent(QXmlStreamWriter& writer, Secrets secrets)
{
    // Writes into the caller's writer with no document start or end. Unlike saveAsXmlString, it
    // has no special text for single bytes, points or sizes; those go through valueText. It always
    // returns true.
    writer.writeStartElement(getClassName());
    for (AbstractMetaDescription* d : m_list) {
        if (!written(d, secrets))
            continue;
        writer.writeStartElement(d->name);
        const QVariant value = d->getValue();
        if (sameType(d, "StringMap")) {
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                writer.writeTextElement(it.key(), it.value().toString());
        } else if (sameType(d, "QByteArray")) {
            writer.writeCharacters(QString::fromLatin1(value.toByteArray().toBase64()));
        } else {
            writeValueText(writer, MetaDescription::valueText(value, enumOf(d)));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return true;
}

void AbstractMetaDescriptor::loadXmlContent(const QString& name, QXmlStreamReader& reader)
{
    // Reads on from wherever the reader stands, and returns at a start element named name or at
    // the end of the input.
    m_refusals.clear();
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString element = reader.name().toString();
        if (element == name)
            return;
        for (AbstractMetaDescription* d : m_list) {
            if (!d->editable || d->name != element)
                continue;
            // Child elements are skipped, so only the element's own text is taken.
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
            // Base64 byte arrays are set directly; every other type goes through importValue and
            // its refusal list.
            if (sameType(d, "QByteArray"))
                d->setValue(QByteArray::fromBase64(text.toUtf8()));
            else
                importValue(d, text);
            break;
        }
    }
}
