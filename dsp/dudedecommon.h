#pragma once

#include "rhythminfo.h"
#include "rhythmnormsample.h"
#include "rhythmref.h"
#include "spectrumrhythm.h"
#include "standartrhythmsample.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// Holder of the standard rhythm table and a few helpers shared by the processing
// and recording classes. Stateless; the table is built once, thread-safely.
class DudedeCommon : public QObject
{
    Q_OBJECT
public:
    explicit DudedeCommon(QObject* parent = nullptr);

    // alpha, beta, gamma, delta, theta with their edges, symbols and colours.
    static QList<RhythmRef> StandardRhythms();
    // True when the directory exists or was created with all missing parents.
    static bool CreateDirIfNotExists(const QString& path);
    // The same as TextHelper::DateTimeFileString and TextHelper::TimeToText.
    static QString dateTimeFileString(const QDateTime& dateTime, bool withMs);
    static QString timeToText(double seconds, bool withMs);
};
