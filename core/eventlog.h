#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class ConfinedFolder;

// An event-log item given while no recording can take it; replayed at the
// next start of a recording.
struct PendingLogItem
{
    qint64 timeMs = 0;
    QString value;
    QString type;
    int durationMs = 0;
    bool annotation = false;
};

// The event log beside a recording: one "time TAB type TAB value CR LF" line
// per item, appended and closed at once so every line reaches the disk when
// it is written. Type and value come from clients, so a tab or a line break in
// them would forge fields or lines: they are replaced by blanks.
class EventLog
{
public:
    // Items queued before a recording are bounded in number and in bytes; the
    // oldest go first. The bytes are those of the item's type and value (UTF-16,
    // as held).
    static constexpr int MaxPendingItems = 1000;
    static constexpr qsizetype MaxPendingBytes = 1024 * 1024;
    // A queued item goes into a recording started less than this after it
    // was given (or before: the wall clock may have been set back); an older
    // one is dropped at that start.
    static constexpr qint64 PendingItemKeepMs = 5000;
    // What one client item may hold (UTF-8 bytes), whether a recording runs or
    // not: a log item's type and value together, an annotation's text. The
    // EDF+ file keeps only an annotation's first 40 bytes; the event log keeps
    // the whole text. Internal items (device, channels, reasons) are not held
    // to these limits.
    static constexpr qsizetype MaxItemBytes = 4096;
    static constexpr qsizetype MaxAnnotationTextBytes = 512;
    // The refusal of a client item over the limits above; empty when it fits.
    static QString logItemTooLong(const QString& type, const QString& value);
    static QString annotationTooLong(const QString& text);

    static QString sanitizeField(const QString& text);
    static QByteArray formatLine(qint64 timeMs, const QString& type, const QString& value);
    // Appends the line to the file (created when missing); false when the file
    // cannot be opened or the write is short.
    static bool appendLine(const QString& path, const QByteArray& line);
    // The same for the file `path` inside `folder`, opened through the
    // folder's descriptor without following a link on its way.
    static bool appendLine(const ConfinedFolder& folder, const QString& path, const QByteArray& line);

    void queue(const PendingLogItem& item);
    QList<PendingLogItem> takePending();
    const QList<PendingLogItem>& pending() const { return m_pending; }
    int droppedCount() const { return m_dropped; }
    qsizetype pendingBytes() const { return m_pendingBytes; }

private:
    static qsizetype bytesOf(const PendingLogItem& item);

    QList<PendingLogItem> m_pending;
    qsizetype m_pendingBytes = 0;
    int m_dropped = 0;
};

// Lines for one event log, gathered while the core's lock is held (a stop
// that hands thousands of annotations back to the log) and appended in one
// write once it is released.
struct DeferredLogLines
{
    QString path;
    // The recording's data folder: the log is appended through it, no link followed.
    std::shared_ptr<const ConfinedFolder> folder;
    QByteArray lines;

    bool isEmpty() const { return lines.isEmpty(); }
    // Appends the lines; false when the log cannot be written (said on the console).
    bool write() const;
};
