/*
 * Escapes log text and appends it as a time-stamped, tab-separated line, with every writer sharing
 * one static mutex and one static file path. The static Log and LogTo writers add the current date
 * to a path prefix. LogToFile and the log() slot use the path as given, and every route ends in
 * appendLine().
 */
#include "nlogger.h"

#include "texthelper.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTime>

QString NLogger::st_loggerPath;
QMutex NLogger::st_mutex;
QByteArray NLogger::file_path;

NLogger::NLogger(QString path, QObject* parent)
    : QObject(parent), m_path(path.isEmpty() ? standardLogFilePath() : path)
{
}

void NLogger::Log(QString type, QString text, bool flag)
{
    LogTo(type, text, st_loggerPath, flag);
}

void NLogger::Log(QString text, bool flag)
{
    LogTo(text, st_loggerPath, flag);
}

void NLogger::LogTo(QString type, QString text, QString path, bool)
{
    // With a type, the line reads type, TAB, text. Each part is escaped on its own, so the TAB
    // added here stays the only unescaped separator.
    const QString escaped = type.isEmpty() ? escapeControl(text)
                                           : escapeControl(type) + QLatin1Char('\t') + escapeControl(text);
    appendLine(escaped, dailyFileName(path));
}

void NLogger::LogTo(QString text, QString path, bool)
{
    appendLine(escapeControl(text), dailyFileName(path));
}

void NLogger::LogToFile(QString type, QString text, QString path, bool)
{
    const QString escaped = type.isEmpty() ? escapeControl(text)
                                           : escapeControl(type) + QLatin1Char('\t') + escapeControl(text);
    appendLine(escaped, path);
}

void NLogger::LogToFile(QString text, QString path, bool)
{
    appendLine(escapeControl(text), path);
}

void NLogger::setLoggerPath(QString path)
{
    QMutexLocker lock(&st_mutex);
    st_loggerPath = path;
}

QString NLogger::standardLogFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/')
           + QCoreApplication::applicationName() + QLatin1Char('_')
           + TextHelper::DateTimeFileString(QDateTime::currentDateTime(), true) + QStringLiteral(".log");
}

QString NLogger::escapeControl(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Example: "a\nb" becomes the four characters a, backslash, n, b. A C1 control such as
        // 0x85 becomes \x85, and 0x07 becomes \x07.
        if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void NLogger::log(QString message, QString type)
{
    LogToFile(type, message, m_path, false);
}

QString NLogger::dailyFileName(const QString& path)
{
    // The date is joined to path with no separator, so a directory prefix needs its own trailing
    // slash.
    return path + QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")) + QStringLiteral(".log");
}

void NLogger::appendLine(const QString& escapedText, const QString& path)
{
    QMutexLocker lock(&st_mutex);
    // Only the first call stores its path. Later calls with any other path still write to that
    // first file.
    if (file_path.isEmpty())
        file_path = path.toUtf8();
    // Opened and closed per line: nothing is lost in a crash, and no handle
    // stays open between lines.
    QFile file(QString::fromUtf8(file_path));
    // If the file cannot be opened, the line is dropped without any report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // A line is the local time to the millisecond, a TAB, the escaped text and CRLF, written as
    // UTF-8.
    const QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char('\t')
                         + escapedText + QStringLiteral("\r\n");
    file.write(line.toUtf8());
}
