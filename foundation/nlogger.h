#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

// Appends time-stamped lines to one log file per process under one
// process-wide lock. The first path ever written to fixes the file for the
// rest of the process. Control characters of the logged text are escaped so
// that no caller can forge or split lines.
class NLogger : public QObject
{
    Q_OBJECT

public:
    explicit NLogger(QString path = QString(), QObject* parent = nullptr);

    // The trailing flag of the static writers is passed along and has no
    // effect on what is written. Pass the texts as QString: a bare string
    // literal as second argument would pick the (text, flag) overload.
    static void Log(QString type, QString text, bool flag = true);
    static void Log(QString text, bool flag = true);
    static void LogTo(QString type, QString text, QString path, bool flag = true);
    static void LogTo(QString text, QString path, bool flag = true);
    static void LogToFile(QString type, QString text, QString path, bool flag = true);
    static void LogToFile(QString text, QString path, bool flag = true);

    static void setLoggerPath(QString path);
    static QString standardLogFilePath();

    // CR, LF, TAB and other control characters as visible escapes (\r, \n,
    // \t, \xNN, \uNNNN for Unicode line breaks).
    static QString escapeControl(const QString& text);

    QString path() const { return m_path; }

public slots:
    void log(QString message, QString type = QString());

private:
    static void appendLine(const QString& escapedText, const QString& path);
    static QString dailyFileName(const QString& path);

    static QString st_loggerPath;
    static QMutex st_mutex;
    static QByteArray file_path;

    QString m_path;
};
