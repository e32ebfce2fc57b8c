#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>

class QJsonObject;
struct TimestampedData;

// JSON forms that several commands share. JSON has no NaN or infinity: a
// value that is not finite is written as null. Nothing here converts a
// floating-point value to an integer type, so values of any size keep their
// magnitude.

// A sample or spectrum value truncated toward zero to hundredths: the value
// times 100 (in single precision, as the samples are kept, while that still
// resolves fractions) with its fraction cut off, divided by 100 in double
// precision. 12.349 gives 12.34, -12.349 gives -12.34, -0.004 gives 0.
QJsonValue hundredthsTowardZero(float value);
// A custom index value brought down to hundredths (toward minus infinity):
// 12.349 gives 12.34, -12.341 gives -12.35.
QJsonValue hundredthsDownward(double value);
// A value truncated toward zero to a whole number (written as a JSON integer).
QJsonValue wholeTowardZero(double value);

// One array of hundredthsTowardZero numbers per channel, in channel order.
QJsonArray channelDataToJson(const QList<QList<float>>& channels);
// channelDataToJson's text under `key`, written straight into the reply
// (JsonText) rather than through the object model; off the main thread when
// long and the transport can wait for it.
void insertChannelData(QJsonObject& result, const QString& key, QList<QList<float>> channels);
// One object per entry, in list order: "t" (ms since the epoch) and "d"
// (channelDataToJson of the entry's per-channel spectra).
QJsonArray spectrumHistoryToJson(const QList<TimestampedData>& history);

// The take-and-clear replies' "skipped": how many samples per channel (or
// entries) this reader lost since its last take. Written only when it lost
// some, so a reader that keeps up gets the replies it always got.
void insertSkipped(QJsonObject& result, qint64 skipped);
