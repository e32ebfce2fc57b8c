#include "metadescription.h"

#include "texthelper.h"

#include <QColor>
#include <charconv>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QMetaClassInfo>
#include <QRegularExpression>

namespace {

bool isNumberType(const QString& typeName)
{
    return typeName == QLatin1String("int") || typeName == QLatin1String("float")
        || typeName == QLatin1String("double");
}

} // namespace

MetaDescription::MetaDescription(QObject* parent)
    : AbstractMetaDescription(parent)
{
}

QMetaProperty MetaDescription::metaprop() const
{
    if (!object || propertyIndex < 0)
        return {};
    return object->metaObject()->property(propertyIndex);
}

QMetaEnum MetaDescription::enumerator() const
{
    return metaprop().enumerator();
}

bool MetaDescription::isEnumType() const
{
    return metaprop().isEnumType();
}

int MetaDescription::clindex(const QString& attribute) const
{
    if (!object)
        return -1;
    // indexOfClassInfo searches the most derived class first, so a subclass can
    // override an attribute its base declares.
    return object->metaObject()->indexOfClassInfo(clinfo(attribute).toUtf8().constData());
}

QString MetaDescription::clinfo(const QString& attribute) const
{
    return name + attribute;
}

QString MetaDescription::stringForAlias(const QString& attribute) const
{
    const int index = clindex(attribute);
    if (index < 0)
        return QString();
    const QString value = QString::fromUtf8(object->metaObject()->classInfo(index).value());
    // A declared empty value still counts as declared: keep it non-null.
    return value.isNull() ? QString(QLatin1String("")) : value;
}

bool MetaDescription::assignDouble(double& target, QString& text)
{
    QString t = text;
    t.remove(QLatin1Char('f'));
    for (const char* word : {"QPointF", "QSize", "QPoint", "(", ")"})
        t.remove(QLatin1String(word));
    const QStringList parts = t.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    text = parts.first();
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return false;
    target = value;
    return true;
}

bool MetaDescription::parsePointOrSize(QString text, double& first, double& second)
{
    for (const char* word : {"QPointF", "QPoint", "QSize", "(", ")", "f"})
        text.remove(QLatin1String(word));
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    first = parts.at(0).trimmed().toDouble();
    second = parts.at(1).trimmed().toDouble();
    return true;
}

void MetaDescription::normaliseDefault(const QString& raw)
{
    defaultValue = raw;
    const QMetaProperty prop = metaprop();
    bool numeric = false;
    if (prop.isEnumType()) {
        const qsizetype scope = raw.lastIndexOf(QLatin1String("::"));
        defaultValue = scope < 0 ? raw : raw.mid(scope + 2);
        typeName = QStringLiteral("Enum");
        typeId = QMetaType::Int;
    } else if (isNumberType(typeName)) {
        numeric = true;
        defaultValue = QString(raw).remove(QRegularExpression(QStringLiteral("[a-zA-Z]")));
    } else if (typeName == QLatin1String("QString")) {
        defaultValue = TextHelper::trim(raw, QLatin1Char('"'));
    } else if (typeName == QLatin1String("QColor")) {
        static const QRegularExpression hex(QStringLiteral("(\\#[a-fA-F0-9]+)"));
        static const QRegularExpression qtName(QStringLiteral("Qt::(\\w+)"));
        static const QRegularExpression quoted(QStringLiteral("\\(\"(\\w+)\"\\)"));
        QRegularExpressionMatch m = hex.match(raw);
        if (m.hasMatch()) {
            defaultValue = m.captured(1);
        } else if ((m = qtName.match(raw)).hasMatch() || (m = quoted.match(raw)).hasMatch()) {
            const QColor colour = QColor::fromString(m.captured(1));
            if (colour.isValid())
                defaultValue = colour.name(QColor::HexRgb);
        }
    }

    const QString producerText = numeric ? defaultValue : raw;
    if (producerText.endsWith(QLatin1String("()"))) {
        const QString producer = producerText.chopped(2);
        if (producer == QLatin1String("QDateTime::currentDateTime")) {
            defaultValue = QLocale::c().toString(QDateTime::currentDateTime(),
                                                 QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
        } else if (producer == QLatin1String("QDateTime") || producer == QLatin1String("QDate")) {
            defaultValue = QString();
        } else {
            QString result;
            const QByteArray method = producer.toUtf8();
            if (object->metaObject()->indexOfMethod(method + "()") >= 0
                && QMetaObject::invokeMethod(object, method.constData(), Qt::DirectConnection,
                                          Q_RETURN_ARG(QString, result)))
                defaultValue = result;
        }
    }
    hasDefault = true;
}

void MetaDescription::readConditions(const QString& text)
{
    const QStringList items = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (const QString& item : items) {
        QStringList parts = item.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (parts.size() == 1) {
            if (item.startsWith(QLatin1Char('!')))
                visibleBound.insert(item.mid(1), QStringLiteral("false"));
            else
                visibleBound.insert(item, QStringLiteral("true"));
        } else {
            const QString key = parts.takeFirst();
            visibleBound.insert(key, parts.join(QLatin1Char(':')));
        }
    }
}

void MetaDescription::set(int metapropertyindex, QObject* obj)
{
    propertyIndex = metapropertyindex;
    object = obj;
    hasMinimum = hasMaximum = hasStep = false;
    const QMetaProperty prop = metaprop();
    name = QString::fromLatin1(prop.name());
    typeName = QString::fromLatin1(prop.typeName());
    typeId = prop.metaType().id();

    editable = stringForAlias(QStringLiteral("Editable")) == QLatin1String("true");
    visible = stringForAlias(QStringLiteral("NotVisible")).isNull();
    const QString display = stringForAlias(QStringLiteral("DisplayName"));
    displayName = display.isNull() ? name : display;

    const QString def = stringForAlias(QStringLiteral("Default"));
    if (!def.isNull())
        normaliseDefault(def);

    QString conditions = stringForAlias(QStringLiteral("VisibleBound"));
    if (conditions.isNull())
        conditions = stringForAlias(QStringLiteral("VisibleBinded"));
    if (!conditions.isNull())
        readConditions(conditions);

    QString number = stringForAlias(QStringLiteral("Minimum"));
    if (!number.isNull())
        hasMinimum = assignDouble(minimum, number);
    const QString pre = stringForAlias(QStringLiteral("Prefix"));
    if (!pre.isNull())
        prefix = pre;
    const QString suf = stringForAlias(QStringLiteral("Suffix"));
    if (!suf.isNull())
        suffix = suf;
    number = stringForAlias(QStringLiteral("Maximum"));
    if (!number.isNull())
        hasMaximum = assignDouble(maximum, number);
    number = stringForAlias(QStringLiteral("Step"));
    if (!number.isNull())
        hasStep = assignDouble(step, number);

    for (const char* hint : {"Description", "Placeholder", "Precision", "Suggestions"}) {
        const QString key = QLatin1String(hint);
        const QString value = stringForAlias(key);
        if (!value.isEmpty())
            attributes.insert(key, value);
    }

    const QString special = stringForAlias(QStringLiteral("SpecialType"));
    if (!special.isNull()) {
        specialType = special;
        hasSpecialType = true;
        const qsizetype colon = special.indexOf(QLatin1Char(':'));
        pickOption = colon < 0 ? special : special.left(colon);
        if (colon >= 0)
            pickExtensions = special.mid(colon + 1);
    }
    const QString cat = stringForAlias(QStringLiteral("Category"));
    if (!cat.isNull())
        category = cat;
    const QString prio = stringForAlias(QStringLiteral("Priority"));
    if (!prio.isNull())
        priority = prio.toInt();
    if (!stringForAlias(QStringLiteral("NoDefault")).isNull())
        defaultAllowed = false;
    if (!stringForAlias(QStringLiteral("ReadOnly")).isNull())
        readOnly = true;
    const QString ic = stringForAlias(QStringLiteral("Icon"));
    if (!ic.isNull())
        icon = ic;
    secret = stringForAlias(QStringLiteral("Secret")) == QLatin1String("true");
    writeProtected = stringForAlias(QStringLiteral("WriteProtected")) == QLatin1String("true");

    if (prop.hasNotifySignal()) {
        const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("valueChangedSlot()"));
        QObject::connect(object, prop.notifySignal(), this, slot);
    }
}

bool MetaDescription::setValue(const QVariant& value)
{
    const QMetaProperty prop = metaprop();
    if (!object || !prop.isWritable())
        return false;
    if (prop.isEnumType() && !prop.isFlagType()) {
        // Only keys of the enumeration are accepted: an unknown value would be
        // saved as an empty element and silently lost.
        const QMetaEnum e = prop.enumerator();
        bool ok = false;
        int v = 0;
        if (value.metaType().id() == QMetaType::QString || value.metaType().id() == QMetaType::QByteArray) {
            const QByteArray key = value.toString().trimmed().toUtf8();
            v = e.keyToValue(key.constData(), &ok);
            if (!ok) {
                // A number written as text ("1") names the value directly.
                v = value.toString().trimmed().toInt(&ok);
            }
        } else {
            v = value.toInt(&ok);
        }
        if (!ok || !e.valueToKey(v))
            return false;
        return prop.write(object, QVariant(v));
    }
    return prop.write(object, value);
}

QVariant MetaDescription::getValue()
{
    const QMetaProperty prop = metaprop();
    if (!object || !prop.isValid()) {
        qDebug() << "ERROR getValue of" << name;
        return QVariant();
    }
    return prop.read(object);
}

QString MetaDescription::numberText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Float: {
        // QString::number widens to double first, which would print the float
        // 0.1 as 0.10000000149011612; to_chars finds the shortest float text.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.toFloat());
        return QString::fromLatin1(buffer, result.ptr - buffer);
    }
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.toString();
    }
}

QString MetaDescription::valueText(const QVariant& value, const QMetaEnum& e)
{
    if (e.isValid()) {
        const char* key = e.valueToKey(value.toInt());
        return key ? QString::fromLatin1(key) : QString();
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Float:
    case QMetaType::Double:
        return numberText(value);
    default:
        return value.toString();
    }
}

QString MetaDescription::textValue()
{
    return valueText(getValue(), isEnumType() ? enumerator() : QMetaEnum());
}

void MetaDescription::setDefault()
{
    if (!hasDefault)
        return;
    const QMetaProperty prop = metaprop();
    prop.reset(object);
    const QString current = textValue();
    if (current != defaultValue)
        defaultValue = current;
    setTextValue(defaultValue);
    emit valueChanged(getValue());
}

void MetaDescription::valueChangedSlot()
{
    emit valueChanged(getValue());
}

SettingConversion MetaDescription::applyValue(const QVariant& given)
{
    SettingConversion conversion = SettingConversion::from(*this, given);
    if (conversion.accepted() && !setValue(conversion.value))
        return SettingConversion::notWritten(*this, given);
    return conversion;
}

bool MetaDescription::setTextValue(QString value)
{
    return applyValue(value).accepted();
}
