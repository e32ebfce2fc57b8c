#include "eventlog.h"

#include "confinedfolder.h"
#include "fileutilities.h"

#include <QFile>

QString EventLog::sanitizeField(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line
            || cat == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return out;
}

QByteArray EventLog::formatLine(qint64 timeMs, const QString& type, const QString& value)
{
    QByteArray line = QByteArray::number(timeMs);
    line += '\t';
    line += sanitizeField(type).toUtf8();
    line += '\t';
    line += sanitizeField(value).toUtf8();
    line += "\r\n";
    return line;
}

bool EventLog::appendLine(const QString& path, const QByteArray& line)
{
    QFile file(path);
    // The log is opened again for every line: a link put in its place while
    // the recording runs must not take the lines anywhere else.
    if (!FileUtilities::openWithoutFollowingLinks(file, QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool ok = file.write(line) == line.size();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

bool EventLog::appendLine(const ConfinedFolder& folder, const QString& path, const QByteArray& line)
{
    const QString name = folder.nameOf(path);
    QFile file;
    // Opened again for every line, through the folder: a link put on the way
    // while the recording runs must not take the lines anywhere else.
    if (name.isEmpty() || !folder.open(name, ConfinedFolder::Mode::Append, file))
        return false;
    const bool ok = file.write(line) == line.size();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

void EventLog::queue(const PendingLogItem& item)
{
    if (m_pending.size() >= MaxPendingItems) {
        m_pending.removeFirst();
        ++m_dropped;
    }
    m_pending.append(item);
}

QList<PendingLogItem> EventLog::takePending()
{
    QList<PendingLogItem> out;
    out.swap(m_pending);
    return out;
}
