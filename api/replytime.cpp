#include "replytime.h"

#include "texthelper.h"

#include <QDateTime>

#include <algorithm>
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
    // One allocation: the prefix and the three digits written in place.
    QString text(cachedPrefix.size() + 3, Qt::Uninitialized);
    QChar* to = std::copy(cachedPrefix.cbegin(), cachedPrefix.cend(), text.data());
    *to++ = QLatin1Char(char('0' + milliseconds / 100));
    *to++ = QLatin1Char(char('0' + milliseconds / 10 % 10));
    *to = QLatin1Char(char('0' + milliseconds % 10));
    return text;
}
