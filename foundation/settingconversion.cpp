#include "settingconversion.h"

#include "abstractmetadescription.h"
#include "metadescription.h"
#include "texthelper.h"

#include <QMetaEnum>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QStringList>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// A refusal quotes what was given; a file may hold anything, so only its start.
constexpr qsizetype QuotedLength = 64;

QString quoted(const QString& text)
{
    const QString shown = text.size() > QuotedLength ? text.left(QuotedLength) + QStringLiteral("...") : text;
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isText(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QByteArray;
}

bool isFloating(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

bool isIntegral(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QString givenText(const QVariant& given)
{
    return isFloating(given) ? MetaDescription::numberText(given) : given.toString();
}

// The integer types a setting may have, by what they hold.
struct IntegerType
{
    qint64 min;
    qint64 max;
};

template <typename T>
constexpr IntegerType integerType()
{
    return {qint64(std::numeric_limits<T>::min()), qint64(std::numeric_limits<T>::max())};
}

std::optional<IntegerType> integerTypeOf(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
        return integerType<int>();
    case QMetaType::UInt:
        return integerType<uint>();
    case QMetaType::Short:
        return integerType<short>();
    case QMetaType::UShort:
        return integerType<ushort>();
    case QMetaType::Char:
        return integerType<char>();
    case QMetaType::SChar:
        return integerType<signed char>();
    case QMetaType::UChar:
        return integerType<uchar>();
    case QMetaType::Long:
        return integerType<long>();
    case QMetaType::LongLong:
        return integerType<qint64>();
    default:
        // The unsigned 64-bit types hold more than this reading does; the
        // property's own conversion serves them.
        return std::nullopt;
    }
}

struct Whole
{
    qint64 value = 0;
    // The text went past 64 bits; value is the nearest end of them.
    bool saturated = false;
};

// Optional sign and decimal digits only: "4.7", "1e3" and "0x10" are no whole
// numbers written as such.
std::optional<Whole> wholeFromText(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    if (i == text.size())
        return std::nullopt;
    Whole whole;
    quint64 magnitude = 0;
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max()) + 1; // the magnitude of the minimum
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        if (whole.saturated)
            continue;
        const quint64 digit = quint64(text[i].unicode() - '0');
        if (magnitude > (limit - digit) / 10)
            whole.saturated = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (whole.saturated)
        whole.value = negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    else if (negative)
        whole.value = magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    else if (magnitude == limit)
        whole = {std::numeric_limits<qint64>::max(), true};
    else
        whole.value = qint64(magnitude);
    return whole;
}

// A whole number from a floating one; none for NaN or a fraction.
std::optional<Whole> wholeFromReal(double number)
{
    if (std::isnan(number) || (std::isfinite(number) && std::trunc(number) != number))
        return std::nullopt;
    // 2^63 is the first double past qint64.
    constexpr double edge = 9223372036854775808.0;
    if (number >= edge)
        return Whole{std::numeric_limits<qint64>::max(), true};
    if (number < -edge)
        return Whole{std::numeric_limits<qint64>::min(), true};
    return Whole{qint64(number), false};
}

// "inf" or "infinity" in any letter case, with an optional sign.
std::optional<double> infinityFromText(QStringView word)
{
    bool negative = false;
    if (!word.isEmpty() && (word.front() == QLatin1Char('+') || word.front() == QLatin1Char('-'))) {
        negative = word.front() == QLatin1Char('-');
        word = word.mid(1);
    }
    if (word.compare(QLatin1String("inf"), Qt::CaseInsensitive) != 0
        && word.compare(QLatin1String("infinity"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::optional<Whole> wholeFromVariant(const QVariant& given)
{
    if (isText(given)) {
        const QString text = given.toString();
        const QStringView trimmed = QStringView(text).trimmed();
        // An infinity lies past either end, as a number too long for 64 bits does.
        if (const std::optional<double> infinity = infinityFromText(trimmed))
            return wholeFromReal(*infinity);
        return wholeFromText(trimmed);
    }
    if (isFloating(given))
        return wholeFromReal(given.toDouble());
    if (!isIntegral(given))
        return std::nullopt;
    const int id = given.metaType().id();
    if (id == QMetaType::ULongLong || id == QMetaType::ULong) {
        const quint64 value = given.toULongLong();
        if (value > quint64(std::numeric_limits<qint64>::max()))
            return Whole{std::numeric_limits<qint64>::max(), true};
        return Whole{qint64(value), false};
    }
    return Whole{given.toLongLong(), false};
}

// Decimal notation as the settings files and the C locale write it: sign,
// digits with an optional point, optional exponent. No group separators, so
// "1,5" is refused rather than read as 15.
bool isDecimal(QStringView t)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    for (; i < n && isDigit(t[i]); ++i)
        ++digits;
    if (i < n && t[i] == QLatin1Char('.')) {
        for (++i; i < n && isDigit(t[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ++i;
        qsizetype exponent = 0;
        for (; i < n && isDigit(t[i]); ++i)
            ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == n;
}

// A floating number from text, NaN included (the caller refuses it); none
// when the text is no number.
std::optional<double> realFromText(QStringView text)
{
    if (isDecimal(text)) {
        // Past the double range the conversion gives the infinity of that
        // side and below it zero, each with ok false: both are the number's
        // nearest value, so ok is not asked.
        const double number = text.toDouble();
        return number == 0 ? 0.0 : number;
    }
    if (const std::optional<double> infinity = infinityFromText(text))
        return infinity;
    QStringView word = text;
    if (!word.isEmpty() && (word.front() == QLatin1Char('+') || word.front() == QLatin1Char('-')))
        word = word.mid(1);
    if (word.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

std::optional<double> realFromVariant(const QVariant& given)
{
    if (isText(given)) {
        const QString text = given.toString();
        return realFromText(QStringView(text).trimmed());
    }
    if (isFloating(given) || isIntegral(given))
        return given.toDouble();
    return std::nullopt;
}

SettingConversion refused(QString error)
{
    SettingConversion c;
    c.error = std::move(error);
    return c;
}

SettingConversion taken(QVariant value)
{
    SettingConversion c;
    c.outcome = SettingConversion::Taken;
    c.value = std::move(value);
    return c;
}

QString rangeText(double lower, double upper)
{
    return MetaDescription::numberText(lower) + QStringLiteral(" to ") + MetaDescription::numberText(upper);
}

SettingConversion toInteger(const AbstractMetaDescription& s, const IntegerType& type, const QVariant& given)
{
    qint64 lower = type.min;
    qint64 upper = type.max;
    if (s.hasMinimum && s.minimum > double(lower))
        lower = s.minimum >= double(upper) ? upper : qint64(std::ceil(s.minimum));
    if (s.hasMaximum && s.maximum < double(upper))
        upper = s.maximum <= double(lower) ? lower : qint64(std::floor(s.maximum));
    const std::optional<Whole> whole = wholeFromVariant(given);
    if (!whole)
        return refused(QStringLiteral("Setting '%1' takes a whole number from %2 to %3, not %4")
                           .arg(s.name, QString::number(lower), QString::number(upper), quoted(givenText(given))));
    const qint64 held = qBound(lower, whole->value, upper);
    QVariant value = QVariant::fromValue(held);
    value.convert(QMetaType(s.typeId));
    SettingConversion c = taken(std::move(value));
    if (held != whole->value || whole->saturated) {
        c.outcome = SettingConversion::Adjusted;
        c.lower = double(lower);
        c.upper = double(upper);
    }
    return c;
}

SettingConversion toReal(const AbstractMetaDescription& s, bool isFloat, const QVariant& given)
{
    // Infinities are held at the ends too: none reaches a filter, a file or
    // a JSON answer.
    const double typeMax = isFloat ? double(FLT_MAX) : DBL_MAX;
    const double lower = s.hasMinimum ? qBound(-typeMax, s.minimum, typeMax) : -typeMax;
    const double upper = s.hasMaximum ? qBound(lower, s.maximum, typeMax) : typeMax;
    const std::optional<double> number = realFromVariant(given);
    if (!number || std::isnan(*number)) {
        const QString range =
            s.hasMinimum && s.hasMaximum ? QStringLiteral(" from ") + rangeText(lower, upper) : QString();
        return refused(
            QStringLiteral("Setting '%1' takes a number%2, not %3").arg(s.name, range, quoted(givenText(given))));
    }
    const double held = qBound(lower, *number, upper);
    SettingConversion c = taken(isFloat ? QVariant(float(held)) : QVariant(held));
    if (held != *number) {
        c.outcome = SettingConversion::Adjusted;
        c.lower = lower;
        c.upper = upper;
    }
    return c;
}

SettingConversion toBool(const AbstractMetaDescription& s, const QVariant& given)
{
    if (given.metaType().id() == QMetaType::Bool)
        return taken(given);
    if (isText(given)) {
        const QString word = given.toString().trimmed();
        if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || word == QLatin1String("1"))
            return taken(true);
        if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || word == QLatin1String("0"))
            return taken(false);
    } else if (isIntegral(given) || isFloating(given)) {
        const double number = given.toDouble();
        if (number == 0 || number == 1)
            return taken(number == 1);
    }
    return refused(
        QStringLiteral("Setting '%1' takes true, false, 1 or 0, not %2").arg(s.name, quoted(givenText(given))));
}

SettingConversion toEnum(const AbstractMetaDescription& s, const QVariant& given)
{
    const QMetaEnum e = s.enumerator();
    std::optional<int> value;
    if (isText(given)) {
        const QByteArray key = given.toString().trimmed().toUtf8();
        bool ok = false;
        const int byKey = e.keyToValue(key.constData(), &ok);
        if (ok)
            value = byKey;
    }
    if (!value) {
        // A number names the value directly.
        const std::optional<Whole> whole = wholeFromVariant(given);
        if (whole && !whole->saturated && whole->value >= std::numeric_limits<int>::min()
            && whole->value <= std::numeric_limits<int>::max())
            value = int(whole->value);
    }
    if (value && e.valueToKey(*value))
        return taken(*value);
    QStringList keys;
    for (int i = 0; i < e.keyCount(); ++i)
        keys << QString::fromLatin1(e.key(i));
    return refused(QStringLiteral("Setting '%1' takes one of %2, not %3")
                       .arg(s.name, keys.join(QStringLiteral(", ")), quoted(givenText(given))));
}

// The first character of `text` that an XML 1.0 document cannot hold, not
// even as a character reference (the control characters but tab, line feed
// and carriage return; U+FFFE, U+FFFF; a surrogate without its pair): its
// index, or -1 when there is none.
qsizetype firstUnstorable(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r')
                return i;
        } else if (c == 0xFFFE || c == 0xFFFF || TextHelper::isLoneSurrogateAt(text, i)) {
            return i;
        }
    }
    return -1;
}

// A text is stored as it is, unless the settings file could not give it back:
// that one is refused rather than saved without its odd characters.
SettingConversion toText(const AbstractMetaDescription& s, const QVariant& given)
{
    const QString text = given.toString();
    const qsizetype at = firstUnstorable(text);
    if (at < 0)
        return taken(text);
    const char16_t c = text.at(at).unicode();
    const QString what = c < 0x20 ? QStringLiteral("control characters but tab, line feed and carriage return")
                                  : QStringLiteral("U+FFFE, U+FFFF or a lone surrogate");
    const QString code = QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return refused(QStringLiteral("Setting '%1' takes no %2 (its file could not keep them); character %3 is U+%4")
                       .arg(s.name, what)
                       .arg(at + 1)
                       .arg(code));
}

SettingConversion toPointOrSize(const AbstractMetaDescription& s, const QString& text)
{
    double first = 0;
    double second = 0;
    if (!MetaDescription::parsePointOrSize(text, first, second))
        return refused(QStringLiteral("Setting '%1' takes two numbers separated by a comma, not %2")
                           .arg(s.name, quoted(text)));
    if (s.typeName == QLatin1String("QPoint"))
        return taken(QPoint(int(first), int(second)));
    if (s.typeName == QLatin1String("QSize"))
        return taken(QSize(int(first), int(second)));
    return taken(QPointF(first, second));
}

} // namespace

SettingConversion SettingConversion::from(const AbstractMetaDescription& setting, const QVariant& given)
{
    if (setting.isEnumType() && !setting.enumerator().isFlag())
        return toEnum(setting, given);
    if (setting.typeId == QMetaType::Bool)
        return toBool(setting, given);
    if (setting.typeId == QMetaType::Float || setting.typeId == QMetaType::Double)
        return toReal(setting, setting.typeId == QMetaType::Float, given);
    if (const std::optional<IntegerType> type = integerTypeOf(setting.typeId))
        return toInteger(setting, *type, given);
    if (isText(given)
        && (setting.typeName == QLatin1String("QPoint") || setting.typeName == QLatin1String("QPointF")
            || setting.typeName == QLatin1String("QSize")))
        return toPointOrSize(setting, given.toString());

    if (setting.typeId == QMetaType::QString && isText(given))
        return toText(setting, given);

    const QMetaType type(setting.typeId);
    QVariant value = given;
    if (value.metaType() != type && !value.convert(type))
        return notWritten(setting, given);
    return taken(std::move(value));
}

SettingConversion SettingConversion::notWritten(const AbstractMetaDescription& setting, const QVariant& given)
{
    return refused(QStringLiteral("Setting '%1' cannot take the value %2").arg(setting.name, quoted(givenText(given))));
}
