#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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
    // Items queued before a recording are bounded; the oldest go first.
    static constexpr int MaxPendingItems = 1000;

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

private:
    QList<PendingLogItem> m_pending;
    int m_dropped = 0;
};
