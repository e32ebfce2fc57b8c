#include "messagetext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <optional>
#include <vector>

namespace {

// A JSON number as a client writes it in a query: a whole number that fits
// 64 bits with every digit, any other in decimal notation with the fewest
// digits that give the same number back (as JavaScript prints it, but never
// with an exponent), so that 1e6 reads as 1000000 wherever a command takes a
// whole number and 1e20 reads as past 64 bits, not as 1.
QString numberText(const QJsonValue& value)
{
    const QVariant number = value.toVariant();
    if (number.metaType().id() == QMetaType::LongLong)
        return QString::number(number.toLongLong());
    return QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
}

// The text of a value a command can read; none (with `kind` named) for one it cannot.
std::optional<QString> argumentText(const QJsonValue& value, const char** kind)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        *kind = "an array";
        return std::nullopt;
    case QJsonValue::Object:
        *kind = "an object";
        return std::nullopt;
    default:
        *kind = "null";
        return std::nullopt;
    }
}

// A JSON number as JSON writes it: sign, whole part without leading zeros,
// fraction, exponent. The parts are read into `digits` (every digit of the
// whole part and the fraction, leading zeros dropped) and where the decimal
// point falls after them (`point`, counted from the first digit kept).
bool readNumber(QByteArrayView t, bool* negative, QByteArray* digits, qint64* point)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    const auto isDigit = [&t](qsizetype k) { return t[k] >= '0' && t[k] <= '9'; };
    *negative = i < n && t[i] == '-';
    if (*negative)
        ++i;
    const qsizetype wholeStart = i;
    while (i < n && isDigit(i))
        ++i;
    const qsizetype wholeDigits = i - wholeStart;
    if (wholeDigits == 0 || (wholeDigits > 1 && t[wholeStart] == '0'))
        return false;
    QByteArray all = t.sliced(wholeStart, wholeDigits).toByteArray();
    if (i < n && t[i] == '.') {
        const qsizetype fractionStart = ++i;
        while (i < n && isDigit(i))
            ++i;
        if (i == fractionStart)
            return false;
        all += t.sliced(fractionStart, i - fractionStart);
    }
    qint64 exponent = 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            negativeExponent = t[i++] == '-';
        const qsizetype exponentStart = i;
        while (i < n && isDigit(i)) {
            // Past any length a text is written out at, the exponent's further digits change nothing.
            if (exponent < (qint64(1) << 40))
                exponent = exponent * 10 + (t[i] - '0');
            ++i;
        }
        if (i == exponentStart)
            return false;
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != n)
        return false;
    qsizetype leading = 0;
    while (leading < all.size() && all[leading] == '0')
        ++leading;
    all.remove(0, leading);
    while (!all.isEmpty() && all.back() == '0')
        all.chop(1);
    *digits = all;
    *point = wholeDigits + exponent - leading;
    return true;
}

// The decimal text of a number given as JSON (every digit, no exponent), or
// none when it would be longer than maxLength characters.
std::optional<QString> decimalText(bool negative, const QByteArray& digits, qint64 point, qsizetype maxLength)
{
    if (digits.isEmpty())
        return QStringLiteral("0");
    const qint64 length = (negative ? 1 : 0) + (point >= digits.size() ? point
                                                : point > 0         ? digits.size() + 1
                                                                    : 2 - point + digits.size());
    if (length > maxLength)
        return std::nullopt;
    QByteArray text;
    text.reserve(length);
    if (negative)
        text += '-';
    if (point >= digits.size()) {
        text += digits;
        text.append(qsizetype(point - digits.size()), '0');
    } else if (point > 0) {
        text += digits.first(point);
        text += '.';
        text += digits.sliced(point);
    } else {
        text += "0.";
        text.append(qsizetype(-point), '0');
        text += digits;
    }
    return QString::fromLatin1(text);
}

// Where a number Qt's JSON reader refuses because no double holds it (1e400,
// 1e-400) stands in the message.
struct Span
{
    qsizetype start = 0;
    qsizetype length = 0;
};

// Such a number as a member's value.
struct OutOfRange
{
    QString written;             // as the client wrote it
    std::optional<QString> text; // its decimal text; none when too long to write out
};

// The decimal text of all such numbers of one message together: past it the
// message is as unreadable as before (no client sends thousands of them).
constexpr qint64 MaxOutOfRangeTextPerMessage = 1024 * 1024;

// The numbers of a JSON text that are well formed but out of a double's
// range, outside its strings.
std::vector<Span> outOfRangeNumbers(const QByteArray& json)
{
    std::vector<Span> found;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n;) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < n && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        qsizetype end = i;
        const auto inNumber = [](char k) {
            return (k >= '0' && k <= '9') || k == '-' || k == '+' || k == '.' || k == 'e' || k == 'E';
        };
        while (end < n && inNumber(json[end]))
            ++end;
        const QByteArrayView token(json.constData() + i, end - i);
        bool negative = false;
        QByteArray digits;
        qint64 point = 0;
        bool ok = false;
        token.toByteArray().toDouble(&ok);
        if (!ok && readNumber(token, &negative, &digits, &point))
            found.push_back({i, end - i});
        i = end;
    }
    return found;
}

// The message's object when its only fault for Qt's reader is a number out of
// a double's range: each such number read as its decimal text (into
// `numbers`, by the key it is the value of), the rest as Qt reads it. Empty
// when the text has another fault.
std::optional<QJsonObject> objectWithOutOfRangeNumbers(const QByteArray& json, QMap<QString, OutOfRange>* numbers)
{
    const std::vector<Span> found = outOfRangeNumbers(json);
    if (found.empty())
        return std::nullopt;
    // Read twice, with each number replaced by null and by a text naming it:
    // a member null in the first and that text in the second was that
    // number, whatever else the message holds.
    QByteArray asNull;
    QByteArray asName;
    qsizetype from = 0;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const QByteArray before = json.mid(from, found[k].start - from);
        asNull += before + "null";
        asName += before + "\"#" + QByteArray::number(qulonglong(k)) + '"';
        from = found[k].start + found[k].length;
    }
    asNull += json.mid(from);
    asName += json.mid(from);
    QJsonParseError error;
    const QJsonDocument nulls = QJsonDocument::fromJson(asNull, &error);
    if (error.error != QJsonParseError::NoError || !nulls.isObject())
        return std::nullopt;
    const QJsonObject named = QJsonDocument::fromJson(asName).object();
    const QJsonObject object = nulls.object();
    qint64 written = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue name = named.value(it.key());
        if (!it.value().isNull() || !name.isString())
            continue;
        const Span& span = found[name.toString().mid(1).toULongLong()];
        const QByteArrayView token(json.constData() + span.start, span.length);
        bool negative = false;
        QByteArray digits;
        qint64 point = 0;
        readNumber(token, &negative, &digits, &point);
        OutOfRange number{QString::fromLatin1(token),
                          decimalText(negative, digits, point, MessageText::MaxNumberTextLength)};
        written += number.text ? number.text->size() : 0;
        if (written > MaxOutOfRangeTextPerMessage)
            return std::nullopt;
        numbers->insert(it.key(), std::move(number));
    }
    return object;
}

} // namespace

MessageText MessageText::parse(const QString& text)
{
    MessageText message;
    if (text.startsWith(QLatin1Char('{'))) {
        const QByteArray json = text.toUtf8();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        QJsonObject object = document.object();
        // A number no double holds (1e400) arrives as its decimal text like
        // any other number, rather than making the whole message unreadable.
        QMap<QString, OutOfRange> outOfRange;
        std::optional<QJsonObject> read;
        if (error.error == QJsonParseError::IllegalNumber)
            read = objectWithOutOfRangeNumbers(json, &outOfRange);
        if (read) {
            object = *read;
        } else if (error.error != QJsonParseError::NoError) {
            message.jsonError = error.errorString();
            return message;
        }
        // Keys in ascending order as written, so that of two keys equal after
        // lower-casing the later one wins.
        QMap<QString, QString> refused;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key().toLower();
            if (key == QLatin1String("command")) {
                message.command = it.value().isString() ? it.value().toString() : QString();
                continue;
            }
            const char* kind = nullptr;
            const auto big = outOfRange.constFind(it.key());
            if (big != outOfRange.cend()) {
                if (big->text) {
                    message.args.insert(key, *big->text);
                    refused.remove(key);
                } else {
                    message.args.remove(key);
                    refused.insert(key, QStringLiteral("Argument '%1' takes a number of at most %2 digits, not %3")
                                            .arg(key)
                                            .arg(MaxNumberTextLength)
                                            .arg(big->written));
                }
            } else if (const std::optional<QString> value = argumentText(it.value(), &kind)) {
                message.args.insert(key, *value);
                refused.remove(key);
            } else {
                message.args.remove(key);
                refused.insert(key, QStringLiteral("Argument '%1' takes a text, a number, true or false, not %2")
                                        .arg(key, QLatin1String(kind)));
            }
        }
        if (!refused.isEmpty())
            message.argumentError = refused.first();
        return message;
    }
    if (!text.contains(QLatin1Char('?'))) {
        message.command = text;
        return message;
    }
    const QStringList parts = text.split(QLatin1Char('?'));
    if (parts.size() != 2)
        return message;
    message.command = parts.at(0);
    for (const QString& item : parts.at(1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QStringList pieces = item.split(QLatin1Char('='));
        message.args.insert(pieces.at(0), pieces.size() > 1 ? pieces.at(1) : QString());
    }
    return message;
}
