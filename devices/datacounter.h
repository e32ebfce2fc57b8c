#pragma once

#include <QObject>
#include <QList>

// Measures the rate at which samples arrive over a sliding window of the
// monotonic clock (all timestamps here are MonotonicClock milliseconds, not
// wall-clock time). Owned by its device and used on the device's thread.
class DataCounter : public QObject
{
    Q_OBJECT

public:
    explicit DataCounter(int intervalMs = 3000);

    // Counts samples arriving now; fewer than one sample is ignored.
    void addFrame(int samples);
    // Samples per second over the window; 0 while it cannot be measured yet.
    double dataRate() const;
    // Clears the window and the count; the interval changes only when interval > 0.
    void reset(int interval);
    void start(int interval) { reset(interval); }
    // Marks now as the time of the last data without counting anything.
    void updateTime();

    void setIntervalMs(int interval) { m_intervalMs = interval; }
    int intervalMS() const { return m_intervalMs; }
    qint64 lastDataTimestamp() const { return m_lastDataTimestamp; }
    int packets() const { return int(m_packets); }

private:
    struct Entry
    {
        qint64 timestamp;
        int samples;
    };

    int m_intervalMs;
    QList<Entry> m_entries;
    qint64 m_lastDataTimestamp = 0;
    qint64 m_packets = 0;
};
