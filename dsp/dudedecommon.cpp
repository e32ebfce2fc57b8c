/*
 * Supplies the fixed table of five standard rhythms, built once and shared by every caller, plus
 * directory creation and date/time text helpers that forward to TextHelper.
 */
#include "dudedecommon.h"

#include "texthelper.h"

#include <QDir>

DudedeCommon::DudedeCommon(QObject* parent) : QObject(parent) {}

QList<RhythmRef> DudedeCommon::StandardRhythms()
{
    // A function-local static is initialised exactly once, also under concurrent calls.
    static const QList<RhythmRef> table {
        RhythmRef(QStringLiteral("alpha"), QString(QChar(0x03B1)), 8.0f, 14.0f, QStringLiteral("#7C2")),
        RhythmRef(QStringLiteral("beta"), QString(QChar(0x03B2)), 14.0f, 35.0f, QStringLiteral("#C21")),
        RhythmRef(QStringLiteral("gamma"), QString(QChar(0x03B3)), 35.0f, 50.0f, QStringLiteral("#EB0")),
        RhythmRef(QStringLiteral("delta"), QString(QChar(0x03B4)), 0.5f, 4.0f, QStringLiteral("#657")),
        RhythmRef(QStringLiteral("theta"), QString(QChar(0x03B8)), 4.0f, 8.0f, QStringLiteral("#28D")),
    };
    return table;
}

bool DudedeCommon::CreateDirIfNotExists(const QString& path)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    // mkpath(".") creates the directory itself along with any missing parents, so a new path a/b/c
    // needs one call.
    return dir.mkpath(QStringLiteral("."));
}

QString DudedeCommon::dateTimeFileString(const QDateTime& dateTime, bool withMs)
{
    return TextHelper::DateTimeFileString(dateTime, withMs);
}

QString DudedeCommon::timeToText(double seconds, bool withMs)
{
    return TextHelper::TimeToText(seconds, withMs);
}
