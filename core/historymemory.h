#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

// What a core's histories hold at most: every sample ring (the device's
// channels, and per montage channel the montage, filtered and the two grab
// histories), the two index histories, the spectra kept for grab mode over the
// storage time and the rhythm history.
struct HistoryShape
{
    float seconds = 0.0f;
    float rate = 0.0f;
    int deviceChannels = 0;
    int channels = 0;
    // Spectrum set-up; 0 when no spectra are computed.
    float spectrumWindowSeconds = 0.0f;
    float spectrumStepSeconds = 0.0f;
};

// Bytes that the histories of this shape may reach.
qint64 historyBytes(const HistoryShape& shape);
// "1.5 GB", "320 MB".
QString memoryText(qint64 bytes);

// The memory the histories of all cores may take together: a share of the
// machine's physical memory (the MemoryBudgetPercent setting). A core reserves
// what its histories may reach before it lets them grow there; a reservation
// that would pass the budget is refused with a text that names the figures.
// Process-wide; every call may come from any thread.
class HistoryMemoryBudget
{
public:
    static constexpr int DefaultPercent = 25;

    static HistoryMemoryBudget& instance();

    void setSharePercent(int percent);
    // A fixed budget instead of a share (a machine that does not tell its memory, tests).
    void setLimitBytes(qint64 bytes);
    qint64 limitBytes() const;
    // What every owner reserved together.
    qint64 reservedBytes() const;

    // Replaces what `owner` reserved with `bytes`; false, with *error set and
    // the old reservation kept, when all reservations together would pass the
    // budget. `what` says what the figure is made of ("3600 s x 8 channels x 1000 Hz").
    bool reserve(const void* owner, qint64 bytes, const QString& what, QString* error);
    // Whether reserve would succeed, without reserving.
    bool fits(const void* owner, qint64 bytes, const QString& what, QString* error) const;
    void release(const void* owner);

private:
    HistoryMemoryBudget();
    QString limitText() const;
    bool fits_locked(const void* owner, qint64 bytes, const QString& what, QString* error) const;

    mutable QMutex mutex;
    QHash<const void*, qint64> reservations;
    qint64 limit = 0;
    int percent = DefaultPercent;
    qint64 physical = -1;
    bool fixed = false;
};
