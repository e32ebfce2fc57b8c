#include "addedfannotation.h"

#include "dudedecore.h"

bool AddEDFAnnotation::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                          QMap<QString, QString>& args)
{
    const auto text = args.constFind(QStringLiteral("text"));
    if (text == args.cend()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Provide 'text' parameter"));
        return false;
    }
    // Milliseconds; -1 lets the core place the annotation now, without duration.
    int pos = -1;
    int duration = -1;
    const auto posArgument = args.constFind(QStringLiteral("pos"));
    if (posArgument != args.cend()) {
        pos = posArgument.value().toInt();
        result.insert(QStringLiteral("pos_ms"), pos);
        // A time before the recording's start is no place in it (and -1 would mean "now").
        if (pos < 0) {
            result.insert(QStringLiteral("pos"), -1);
            result.insert(QStringLiteral("inFile"), false);
            result.insert(QStringLiteral("paused"), false);
            result.insert(QStringLiteral("error"),
                          QStringLiteral("'pos' lies before the recording: it counts ms from the recording's start"));
            return false;
        }
    }
    const auto durationArgument = args.constFind(QStringLiteral("duration"));
    if (durationArgument != args.cend()) {
        duration = durationArgument.value().toInt();
        result.insert(QStringLiteral("dur"), duration);
    }
    const AnnotationPlacement placed = core->placeAnnotation(text.value(), pos, duration);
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
    return tr("Adds an annotation to the running recording");
}

QMap<QString, QString> AddEDFAnnotation::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Device slot, 0 by default")},
        {QStringLiteral("text"), tr("Annotation text, at most %1 bytes (UTF-8); the EDF+ file keeps the first 40")
                                     .arg(EventLog::MaxAnnotationTextBytes)},
        {QStringLiteral("pos"), tr("Position in ms of recording time (the time base of \"recordDuration\" in "
                                   "\"currentdeviceinfo\"), from 0 to at most %1 ms past the time recorded; "
                                   "now when absent")
                                    .arg(RecordingControl::PosToleranceMs)},
        {QStringLiteral("duration"), tr("Duration in ms; none when absent")},
    });
}

QMap<QString, QString> AddEDFAnnotation::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("pos"), tr("Where the annotation was placed, in ms of recording time; -1 when it was not")},
        {QStringLiteral("pos_ms"), tr("The position asked for")},
        {QStringLiteral("dur"), tr("The duration asked for")},
        {QStringLiteral("inFile"),
         tr("True when the annotation is (or will be) in the EDF+ file: at its position, or at the signal's end "
            "when the recording stops within its last second; false when it went to the event log only or waits "
            "for the next recording")},
        {QStringLiteral("paused"),
         tr("True when the recording was paused: the annotation was placed at the pause point, not at the time "
            "asked for")},
        {QStringLiteral("error"), tr("Why the annotation is not in the file: no recording (it waits for the next), "
                                     "text too long, position outside the recording, the file's annotation "
                                     "queue full")},
    });
}
