#include "compactjson.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// The largest reply remembered for the next one: small answers repeat, big ones do not.
constexpr qsizetype RememberedBytes = 4096;

// Printable ASCII only: QJsonDocument writes it as it is, bar the two
// characters it escapes with a backslash. False for anything else.
bool appendString(QByteArray& out, QStringView text)
{
    qsizetype escapes = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u > 0x7e)
            return false;
        escapes += u == '"' || u == '\\';
    }
    // Sized once and written in place: a reply's strings are short and many.
    const qsizetype at = out.size();
    out.resize(at + text.size() + escapes + 2);
    char* to = out.data() + at;
    *to++ = '"';
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '"' || u == '\\')
            *to++ = '\\';
        *to++ = char(u);
    }
    *to = '"';
    return true;
}

bool appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out += "null";
        return true;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QJsonValue::String:
        return appendString(out, value.toString());
    case QJsonValue::Double: {
        // Whole numbers stored as integers and numbers stored as doubles are
        // written differently, as QJsonDocument writes them.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger()) {
            out += QByteArray::number(number.toInteger());
        } else {
            const double d = number.toDouble();
            if (qIsFinite(d))
                out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            else
                out += "null";
        }
        return true;
    }
    default:
        return false;
    }
}

// An object's members as written ("key":value), one after another, with
// where each starts; keys in the object's (sorted) order.
struct Members
{
    QJsonObject object; // what they were written from
    QByteArray text;
    QList<QString> keys;
    QList<qsizetype> starts; // one more than keys: the end of the last
    // Equal objects may still hold numbers that are written differently
    // (0 and -0.0, a whole number stored as an integer or as a double):
    // these are checked one by one.
    QList<qsizetype> numberAt; // member index
    QList<QCborValue> numbers;
    // Where the envelope's "result" and "time" go among them (before the
    // member of that index), and whether they replace that member.
    qsizetype resultAt = 0;
    qsizetype timeAt = 0;
    bool resultReplaces = false;
    bool timeReplaces = false;
};

bool sameNumber(const QCborValue& a, const QCborValue& b)
{
    if (a.type() != b.type())
        return false;
    if (a.isInteger())
        return a.toInteger() == b.toInteger();
    const double x = a.toDouble();
    const double y = b.toDouble();
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Whether `object` is written as `members` were: equal, with each number
// stored the same way.
bool writtenAlike(const Members& members, const QJsonObject& object)
{
    if (!(members.object == object))
        return false;
    // Equal objects have their keys in the same places.
    for (qsizetype i = 0; i < members.numberAt.size(); ++i) {
        const QJsonValue value = (object.constBegin() + members.numberAt.at(i)).value();
        if (!sameNumber(members.numbers.at(i), QCborValue::fromJsonValue(value)))
            return false;
    }
    return true;
}

bool writeMembers(const QJsonObject& object, Members& members)
{
    members.object = object;
    members.text.resize(0);
    members.keys.resize(0);
    members.starts.resize(0);
    members.numberAt.resize(0);
    members.numbers.resize(0);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        members.starts.append(members.text.size());
        const QString key = it.key();
        if (!appendString(members.text, key))
            return false;
        members.text += ':';
        const QJsonValue value = it.value();
        if (!appendValue(members.text, value))
            return false;
        members.keys.append(key);
        if (value.isDouble()) {
            members.numberAt.append(members.keys.size() - 1);
            members.numbers.append(QCborValue::fromJsonValue(value));
        }
    }
    members.starts.append(members.text.size());
    const auto place = [&members](const QString& key, qsizetype* at, bool* replaces) {
        *at = std::lower_bound(members.keys.cbegin(), members.keys.cend(), key) - members.keys.cbegin();
        *replaces = *at < members.keys.size() && members.keys.at(*at) == key;
    };
    place(QStringLiteral("result"), &members.resultAt, &members.resultReplaces);
    place(QStringLiteral("time"), &members.timeAt, &members.timeReplaces);
    return true;
}

QByteArray viaDocument(QJsonObject object, bool result, const QString& time)
{
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("time"), time);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray compactJson(const QJsonObject& object)
{
    QByteArray out;
    out.reserve(128);
    out += '{';
    bool first = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        if (!appendString(out, it.key()))
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        out += ':';
        if (!appendValue(out, it.value()))
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    out += '}';
    return out;
}

QByteArray compactReply(const QJsonObject& object, bool result, const QString& time)
{
    // Compared first by identity (a shared object matches at once), then by content.
    thread_local Members last;
    thread_local bool lastWritten = false;
    if (!lastWritten || !writtenAlike(last, object)) {
        lastWritten = writeMembers(object, last);
        if (!lastWritten) {
            last = Members(); // holds no reply it cannot write
            return viaDocument(object, result, time);
        }
    }

    // The two envelope members merged in where they sort, written in place
    // into room for the longest outcome (every character of the time
    // escaped), then cut to length.
    const qsizetype count = last.keys.size();
    QByteArray out(last.text.size() + count + 2 + 32 + 2 * time.size(), Qt::Uninitialized);
    char* to = out.data();
    const auto put = [&to](const char* data, qsizetype length) {
        std::memcpy(to, data, size_t(length));
        to += length;
    };
    *to++ = '{';
    for (qsizetype i = 0; i <= count; ++i) {
        bool replaced = false;
        if (last.resultAt == i) {
            if (to - out.constData() > 1)
                *to++ = ',';
            if (result)
                put("\"result\":true", 13);
            else
                put("\"result\":false", 14);
            replaced = last.resultReplaces;
        }
        if (last.timeAt == i) {
            if (to - out.constData() > 1)
                *to++ = ',';
            put("\"time\":\"", 8);
            for (const QChar ch : time) {
                const char16_t u = ch.unicode();
                if (u < 0x20 || u > 0x7e)
                    return viaDocument(object, result, time);
                if (u == '"' || u == '\\')
                    *to++ = '\\';
                *to++ = char(u);
            }
            *to++ = '"';
            replaced = replaced || last.timeReplaces;
        }
        if (i < count && !replaced) {
            if (to - out.constData() > 1)
                *to++ = ',';
            put(last.text.constData() + last.starts.at(i), last.starts.at(i + 1) - last.starts.at(i));
        }
    }
    *to++ = '}';
    out.truncate(to - out.constData());
    if (last.text.size() > RememberedBytes) {
        // A big reply is not kept alive (nor its bytes twice) for the next request.
        last = Members();
        lastWritten = false;
    }
    return out;
}
