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
    }
    const auto durationArgument = args.constFind(QStringLiteral("duration"));
    if (durationArgument != args.cend()) {
        duration = durationArgument.value().toInt();
        result.insert(QStringLiteral("dur"), duration);
    }
    const int placed = core->addAnnotation(text.value(), pos, duration);
    result.insert(QStringLiteral("pos"), placed);
    if (placed < 0) {
        result.insert(QStringLiteral("error"),
                      QStringLiteral("Record has not been started: the annotation waits for the next recording"));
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
        {QStringLiteral("text"), tr("Annotation text")},
        {QStringLiteral("pos"), tr("Position in the recording in ms; now when absent")},
        {QStringLiteral("duration"), tr("Duration in ms; none when absent")},
    });
}

QMap<QString, QString> AddEDFAnnotation::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("pos"), tr("Where the annotation was placed, in ms; -1 when no recording runs")},
        {QStringLiteral("pos_ms"), tr("The position asked for")},
        {QStringLiteral("dur"), tr("The duration asked for")},
    });
}
