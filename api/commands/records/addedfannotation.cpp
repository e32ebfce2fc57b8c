#include "addedfannotation.h"

#include "dudedecore.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Beyond any recording, and still exact as a JSON number in the answer.
constexpr double LargestMs = 9007199254740992.0; // 2^53

// The whole ms an argument gives, as text or as a JSON number's text: a
// decimal rounded (half away from zero), far values held at +-2^53 ms (past
// a double's range too: the conversion gives that side's infinity, not ok).
// A text that is not a number (NaN included) reads as 0.
qint64 msOf(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if ((!ok && !std::isinf(value)) || std::isnan(value))
        return 0;
    return qint64(std::clamp(std::round(value), -LargestMs, LargestMs));
}

} // namespace

bool AddEDFAnnotation::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                          QMap<QString, QString>& args)
{
    const auto text = args.constFind(QStringLiteral("text"));
    if (text == args.cend()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Provide 'text' parameter"));
        return false;
    }
    // Milliseconds; without "duration" (or with a negative one) the annotation has none.
    int duration = -1;
    const auto durationArgument = args.constFind(QStringLiteral("duration"));
    if (durationArgument != args.cend()) {
        const qint64 asked = msOf(durationArgument.value());
        result.insert(QStringLiteral("dur"), QJsonValue(asked));
        if (asked > INT_MAX) {
            result.insert(QStringLiteral("pos"), -1);
            result.insert(QStringLiteral("inFile"), false);
            result.insert(QStringLiteral("paused"), false);
            result.insert(QStringLiteral("error"),
                          QStringLiteral("'duration' is too long: %1 ms asked, at most %2").arg(asked).arg(INT_MAX));
            return false;
        }
        duration = asked < 0 ? -1 : int(asked);
    }
    // The recording the client means, as the status named it: never another one or the next. A
    // WebSocket message's keys come lower-cased, a query's as the client wrote them.
    const QString meantFor = args.value(QStringLiteral("recordName"), args.value(QStringLiteral("recordname")));
    AnnotationPlacement placed;
    const auto posArgument = args.constFind(QStringLiteral("pos"));
    if (posArgument != args.cend()) {
        // Exactly where asked: one before the recording or beyond it is refused (and logged as such).
        const qint64 pos = msOf(posArgument.value());
        result.insert(QStringLiteral("pos_ms"), QJsonValue(pos));
        placed = core->placeAnnotationAt(text.value(), pos, duration, meantFor);
    } else {
        placed = core->placeAnnotation(text.value(), -1, duration, meantFor);
    }
    result.insert(QStringLiteral("recordName"), placed.recording);
    result.insert(QStringLiteral("pos"), placed.posMs);
    result.insert(QStringLiteral("inFile"), placed.inFile);
    result.insert(QStringLiteral("paused"), placed.paused);
    if (!placed.error.isEmpty()) {
        result.insert(QStringLiteral("error"), placed.error);
        return false;
    }
    return true;
}

QString AddEDFAnnotation::getDescription() const
{
    return tr("Adds an annotation to the running recording, or to the one a start sent before it begins");
}

QMap<QString, QString> AddEDFAnnotation::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Device slot, 0 by default")},
        {QStringLiteral("text"), tr("Annotation text, at most %1 bytes (UTF-8); the EDF+ file keeps the first 40")
                                     .arg(EventLog::MaxAnnotationTextBytes)},
        {QStringLiteral("pos"), tr("Position in ms of recording time (the time base of \"recordDuration\" in "
                                   "\"currentdeviceinfo\"), from 0 to at most %1 ms past the time recorded, as "
                                   "text or a JSON number (a decimal is rounded); now when absent")
                                    .arg(RecordingControl::PosToleranceMs)},
        {QStringLiteral("duration"), tr("Duration in ms, as text or a JSON number (a decimal is rounded); none when "
                                        "absent or negative")},
        {QStringLiteral("recordName"),
         tr("The recording the annotation is meant for, as \"recordName\" in \"currentdeviceinfo\" names it: when "
            "another one runs, or none, the annotation is refused and placed nowhere; any running recording (or the "
            "next one) when absent")},
    });
}

QMap<QString, QString> AddEDFAnnotation::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("recordName"), tr("The recording that ran on the slot when the annotation came, as "
                                          "\"recordName\" in \"currentdeviceinfo\" names it; empty when none ran")},
        {QStringLiteral("pos"), tr("Where the annotation was placed, in ms of recording time; -1 when it was not")},
        {QStringLiteral("pos_ms"), tr("The position asked for, in whole ms")},
        {QStringLiteral("dur"), tr("The duration asked for")},
        {QStringLiteral("inFile"),
         tr("True when the annotation is (or will be) in the EDF+ file: at its position, or at the signal's end "
            "when the recording stops within its last second; false when it went to the event log only or is "
            "kept for a recording started within 5 s")},
        {QStringLiteral("paused"),
         tr("True when the recording was paused: the annotation was placed at the pause point, not at the time "
            "asked for")},
        {QStringLiteral("error"), tr("Why the annotation is not in the file: no recording (it is kept for a recording "
                                     "started within 5 s), "
                                     "the start it was sent after did not start (its reason), the recording it is meant for no longer runs, text too long, position outside the recording (logged as refused), "
                                     "duration too long, no room left for annotations in the file's records "
                                     "(kept in the event log only)")},
    });
}
