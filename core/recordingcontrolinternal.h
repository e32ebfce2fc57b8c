#pragma once

// What the files of RecordingControl share (recordingcontrol*.cpp): the texts of its console lines.

#include "globalconsole.h"

#include <QDateTime>
#include <QString>

#include <charconv>

namespace RecordingControlText {

// The shortest text that reads back as the same float: 125, 0.3, 2.
inline QString shortest(float value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

inline void consoleLine(const QString& text)
{
    GlobalConsole::writeLine(text, QDateTime::currentDateTime());
}

} // namespace RecordingControlText
