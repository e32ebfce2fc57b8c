#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

// JSON text written straight into bytes, for the replies too large for the
// object model (tens of millions of numbers, files of a hundred MB). Each
// writer gives exactly the bytes QJsonDocument would write for the same
// value, so a reply reads the same whichever way it was built. Pure
// functions of their arguments: safe on any thread.
namespace JsonText {

// Appends the JSON text of one value to `out`.
using ValueWriter = std::function<void(QByteArray& out)>;
// A member whose value a writer gives as JSON text.
struct RawMember
{
    QString key;
    ValueWriter write;
    qsizetype sizeHint = 0; // bytes the writer is expected to add
};

// What QJsonDocument writes for hundredthsTowardZero(value) (null when not finite).
void appendHundredths(QByteArray& out, float value);
// channelDataToJson(channels) as compact text ("[[...],[...]]"), appended.
void appendChannelData(QByteArray& out, const QList<QList<float>>& channels);
// About the bytes appendChannelData adds for typical samples.
qsizetype channelDataSizeHint(const QList<QList<float>>& channels);

// data in Base64 (with padding), appended; without quotes, so that blocks
// of whole three-byte groups can follow each other.
void appendBase64Chars(QByteArray& out, const char* data, qsizetype size);
// data as one Base64 JSON string (quotes included).
void appendBase64String(QByteArray& out, const char* data, qsizetype size);
// The exact length appendBase64String adds.
constexpr qsizetype base64StringSize(qsizetype size)
{
    return (size + 2) / 3 * 4 + 2;
}

// The compact text QJsonDocument gives for any single value (the object
// model's own writer, for the small parts of a reply).
QByteArray value(const QJsonValue& value);

// The compact text of `object` with `raw` members added, keys in the
// object's own order, as QJsonDocument would write the whole: each writer
// appends straight into the reply. `indented` gives QJsonDocument's
// indented form instead (the raw text is parsed back). A raw key also
// present in `object` replaces it.
QByteArray object(const QJsonObject& object, const QList<RawMember>& raw, bool indented = false);
// The text one writer gives.
QByteArray text(const ValueWriter& write, qsizetype sizeHint = 0);

// The raw text parsed back into a value (an invalid text gives null).
QJsonValue parse(const QByteArray& text);

} // namespace JsonText
