#include "replytime.h"

#include "texthelper.h"

#include <QDateTime>

#include <climits>

QString replyTime()
{
    thread_local qint64 cachedSecond = LLONG_MIN;
    thread_local QString cachedPrefix;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cachedSecond) {
        // Offsets change only on whole seconds, so the prefix holds for all of this one.
        cachedPrefix = TextHelper::DateTimeFileString(QDateTime::fromMSecsSinceEpoch(second * 1000), false) +
                       QLatin1Char('.');
        cachedSecond = second;
    }
    const int milliseconds = int(ms - second * 1000);
    QString text = cachedPrefix;
    text += QLatin1Char(char('0' + milliseconds / 100));
    text += QLatin1Char(char('0' + milliseconds / 10 % 10));
    text += QLatin1Char(char('0' + milliseconds % 10));
    return text;
}
