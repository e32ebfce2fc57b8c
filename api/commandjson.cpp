#include "commandjson.h"

#include "dudedecoreresult.h"
#include "jsontext.h"
#include "replydraft.h"

#include <QJsonObject>

#include <cmath>

namespace {

// Adding +0.0 turns a negative zero into zero, so -0.004 is written as 0, not -0.
double withoutNegativeZero(double value)
{
    return value + 0.0;
}

} // namespace

QJsonValue hundredthsTowardZero(float value)
{
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    // The hundredfold in single precision, as the sample is kept, so that
    // 0.29f (0.28999999...) gives 0.29 and not 0.28. Where single precision
    // no longer resolves fractions (2^23 and above) it would round away whole
    // units, and the exact double product is used instead.
    const float scaled = value * 100.0f;
    const double whole =
        std::fabs(scaled) < 8388608.0f ? std::trunc(double(scaled)) : std::trunc(double(value) * 100.0);
    return QJsonValue(withoutNegativeZero(whole / 100.0));
}

QJsonValue hundredthsDownward(double value)
{
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    const double scaled = value * 100.0;
    // So large that it has no hundredths (and no fraction) to cut.
    if (!std::isfinite(scaled))
        return QJsonValue(value);
    return QJsonValue(withoutNegativeZero(std::floor(scaled) / 100.0));
}

QJsonValue wholeTowardZero(double value)
{
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(withoutNegativeZero(std::trunc(value)));
}

QJsonArray channelDataToJson(const QList<QList<float>>& channels)
{
    QJsonArray out;
    for (const QList<float>& channel : channels) {
        QJsonArray values;
        for (float v : channel)
            values.append(hundredthsTowardZero(v));
        out.append(values);
    }
    return out;
}

void insertChannelData(QJsonObject& result, const QString& key, QList<QList<float>> channels)
{
    const qsizetype size = JsonText::channelDataSizeHint(channels);
    insertBuiltLater(
        result, key, [channels = std::move(channels)](QByteArray& out) { JsonText::appendChannelData(out, channels); },
        size);
}

QJsonArray spectrumHistoryToJson(const QList<TimestampedData>& history)
{
    QJsonArray out;
    for (const TimestampedData& entry : history) {
        QJsonObject item;
        item.insert(QStringLiteral("t"), QJsonValue(entry.timestamp));
        item.insert(QStringLiteral("d"), channelDataToJson(entry.data));
        out.append(item);
    }
    return out;
}

void insertSkipped(QJsonObject& result, qint64 skipped)
{
    if (skipped > 0)
        result.insert(QStringLiteral("skipped"), QJsonValue(skipped));
}
