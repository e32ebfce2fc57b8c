#include "historymemory.h"

#include "processmemory.h"
#include "rhythmnormsample.h"
#include "standartrhythmsample.h"

#include <QMutexLocker>

#include <cmath>

namespace {

// Kept in step with the core's histories: device rings, then per montage
// channel the montage, filtered, grab-filtered and grab-original rings.
constexpr int RingsPerMontageChannel = 4;
// The core keeps at most this many rhythm records for grab mode.
constexpr qint64 RhythmRecords = 10000;
// Used when the machine does not tell its memory.
constexpr qint64 FallbackPhysicalBytes = 4LL * 1024 * 1024 * 1024;

} // namespace

qint64 historyBytes(const HistoryShape& s)
{
    if (!(s.rate > 0.0f) || !(s.seconds > 0.0f) || s.channels + s.deviceChannels <= 0)
        return 0;
    const double samples = std::ceil(double(s.rate) * double(s.seconds));
    double bytes = samples * double(s.deviceChannels + RingsPerMontageChannel * s.channels) * sizeof(float);
    // The meditation and concentration histories count their capacity in samples.
    bytes += 2.0 * samples * sizeof(RhythmNormSample);
    if (s.spectrumWindowSeconds > 0.0f && s.spectrumStepSeconds > 0.0f) {
        const double windows = std::ceil(double(s.seconds) / double(s.spectrumStepSeconds)) + 1.0;
        const double bins = std::floor(double(s.spectrumWindowSeconds) * double(s.rate) / 2.0) + 1.0;
        bytes += windows * double(s.channels) * bins * sizeof(float);
    }
    bytes += double(RhythmRecords) * double(s.channels) * sizeof(StandartRhythmSample);
    return bytes >= 9.0e18 ? qint64(9.0e18) : qint64(bytes);
}

QString memoryText(qint64 bytes)
{
    const double mb = double(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0)
        return QString::number(mb / 1024.0, 'f', 1) + QStringLiteral(" GB");
    return QString::number(mb, 'f', mb < 10.0 ? 1 : 0) + QStringLiteral(" MB");
}

HistoryMemoryBudget::HistoryMemoryBudget()
    : physical(ProcessMemory::physicalBytes())
{
    setSharePercent(DefaultPercent);
}

HistoryMemoryBudget& HistoryMemoryBudget::instance()
{
    static HistoryMemoryBudget budget;
    return budget;
}

void HistoryMemoryBudget::setSharePercent(int share)
{
    QMutexLocker lock(&mutex);
    percent = qBound(1, share, 100);
    fixed = false;
    const qint64 machine = physical > 0 ? physical : FallbackPhysicalBytes;
    limit = machine / 100 * percent;
}

void HistoryMemoryBudget::setLimitBytes(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    limit = qMax<qint64>(0, bytes);
    fixed = true;
}

qint64 HistoryMemoryBudget::limitBytes() const
{
    QMutexLocker lock(&mutex);
    return limit;
}

qint64 HistoryMemoryBudget::reservedBytes() const
{
    QMutexLocker lock(&mutex);
    qint64 total = 0;
    for (qint64 b : reservations)
        total += b;
    return total;
}

QString HistoryMemoryBudget::limitText() const
{
    if (fixed)
        return memoryText(limit);
    const QString machine = physical > 0 ? memoryText(physical) + QStringLiteral(" physical memory")
                                         : QStringLiteral("an assumed ") + memoryText(FallbackPhysicalBytes);
    return QStringLiteral("%1 (%2 % of %3, setting MemoryBudgetPercent)").arg(memoryText(limit)).arg(percent).arg(machine);
}

bool HistoryMemoryBudget::fits_locked(const void* owner, qint64 bytes, const QString& what, QString* error) const
{
    qint64 others = 0;
    for (auto it = reservations.cbegin(); it != reservations.cend(); ++it)
        if (it.key() != owner)
            others += it.value();
    if (bytes <= 0 || others + bytes <= limit)
        return true;
    if (error) {
        *error = QStringLiteral("The histories would need %1 (%2), more than the memory budget of %3")
                     .arg(memoryText(bytes), what, limitText());
        if (others > 0)
            *error += QStringLiteral(", of which other devices hold %1").arg(memoryText(others));
    }
    return false;
}

bool HistoryMemoryBudget::fits(const void* owner, qint64 bytes, const QString& what, QString* error) const
{
    QMutexLocker lock(&mutex);
    return fits_locked(owner, bytes, what, error);
}

bool HistoryMemoryBudget::reserve(const void* owner, qint64 bytes, const QString& what, QString* error)
{
    QMutexLocker lock(&mutex);
    if (!fits_locked(owner, bytes, what, error))
        return false;
    if (bytes > 0)
        reservations.insert(owner, bytes);
    else
        reservations.remove(owner);
    return true;
}

void HistoryMemoryBudget::release(const void* owner)
{
    QMutexLocker lock(&mutex);
    reservations.remove(owner);
}
