#include "eventlog.h"

#include "confinedfolder.h"
#include "fileutilities.h"
#include "globalconsole.h"

#include <QDateTime>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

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

#ifdef Q_OS_UNIX
namespace {

// Written as bytes to the descriptor, in a loop, so a short write is finished;
// no seek, so a log that is a pipe takes the lines too.
bool writeAllAndClose(int fd, const QByteArray& line)
{
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    const bool closed = ::close(fd) == 0;
    return left == 0 && closed;
}

} // namespace
#endif

bool EventLog::appendLine(const QString& path, const QByteArray& line)
{
#ifdef Q_OS_UNIX
    // The log is opened again for every write: a link put in its place while
    // the recording runs must not take the lines anywhere else. Written as
    // bytes to the descriptor, in a loop, so a short write is finished.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0)
        return false;
    return writeAllAndClose(fd, line);
#else
    QFile file(path);
    if (!FileUtilities::openWithoutFollowingLinks(file, QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool ok = file.write(line) == line.size();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
#endif
}

QString EventLog::logItemTooLong(const QString& type, const QString& value)
{
    const qsizetype bytes = type.toUtf8().size() + value.toUtf8().size();
    if (bytes <= MaxItemBytes)
        return {};
    return QStringLiteral("The log item is too long: %1 bytes of type and text, at most %2 (UTF-8)")
        .arg(bytes)
        .arg(MaxItemBytes);
}

QString EventLog::annotationTooLong(const QString& text)
{
    const qsizetype bytes = text.toUtf8().size();
    if (bytes <= MaxAnnotationTextBytes)
        return {};
    return QStringLiteral("The annotation text is too long: %1 bytes, at most %2 (UTF-8; the EDF+ file keeps "
                          "its first 40)")
        .arg(bytes)
        .arg(MaxAnnotationTextBytes);
}

qsizetype EventLog::bytesOf(const PendingLogItem& item)
{
    return qsizetype(sizeof(PendingLogItem)) + (item.value.size() + item.type.size()) * qsizetype(sizeof(QChar));
}

bool EventLog::appendLine(const ConfinedFolder& folder, const QString& path, const QByteArray& line)
{
    const QString name = folder.nameOf(path);
    if (name.isEmpty())
        return false;
    // Opened again for every write, through the folder: a link put on the way
    // while the recording runs must not take the lines anywhere else.
#ifdef Q_OS_UNIX
    const int fd = folder.openDescriptor(name, ConfinedFolder::Mode::Append);
    if (fd < 0)
        return false;
    return writeAllAndClose(fd, line);
#else
    QFile file;
    if (!folder.open(name, ConfinedFolder::Mode::Append, file))
        return false;
    const bool ok = file.write(line) == line.size();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
#endif
}

void EventLog::queue(const PendingLogItem& item)
{
    const qsizetype bytes = bytesOf(item);
    while (!m_pending.isEmpty()
           && (m_pending.size() >= MaxPendingItems || m_pendingBytes + bytes > MaxPendingBytes)) {
        m_pendingBytes -= bytesOf(m_pending.takeFirst());
        ++m_dropped;
    }
    m_pending.append(item);
    m_pendingBytes += bytes;
}

QList<PendingLogItem> EventLog::takePending()
{
    QList<PendingLogItem> out;
    out.swap(m_pending);
    m_pendingBytes = 0;
    return out;
}

bool DeferredLogLines::write() const
{
    if (lines.isEmpty())
        return true;
    if (folder && EventLog::appendLine(*folder, path, lines))
        return true;
    GlobalConsole::writeLine(QStringLiteral("Unable to put log: %1").arg(path), QDateTime::currentDateTime());
    return false;
}
