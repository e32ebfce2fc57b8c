#pragma once

#include "averagerecord.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

// The process-wide in-memory console log: lines per type (newest first),
// named status texts and named running averages. Written from every thread;
// one mutex of its own guards the stored data, and signals, the debug echo
// and the file log happen after that mutex is released.
class GlobalConsole : public QObject
{
    Q_OBJECT

public:
    // Lines kept per type; older lines fall off the end so that no writer
    // (a remote command among them) can grow memory without bound.
    static constexpr int MaxLinesPerType = 10000;

    // While set, the console records nothing; reads still answer.
    static std::atomic<bool> FullOptimization;

    static GlobalConsole* Instance();

    static void writeLine(const QString& text, const QDateTime& date = QDateTime::currentDateTime());
    static void writeItem(const QString& message, const QString& type = QString(),
                          const QDateTime& date = QDateTime::currentDateTime());
    static void disableType(const QString& type, bool disabled = true);
    static void enableLogging(bool enable, const QString& path = QString());
    static QString currentText();
    static void setStatus(const QString& name, const QString& value);
    static QString getStatus(const QString& name);
    static void clearStatus(const QString& name);
    static QList<QString> getStatusNames();
    static double countAverage(const QString& name, double value, int window);
    static double getAverage(const QString& name);
    static QList<QString> getAverageNames();

    // Deletes the singleton; the next use creates a fresh, empty console.
    // Must not run while other threads still use the console.
    void freeData();

    void _enableLogging(bool enable, QString path);
    QString _currentText() const;
    void _setStatus(const QString& name, const QString& value);
    QString _getStatus(const QString& name) const;
    void _clearStatus(const QString& name);
    QList<QString> _getStatusNames() const;
    double _countAverage(const QString& name, double value, int window);
    double _getAverage(const QString& name) const;
    QList<QString> _getAverageNames() const;

signals:
    void newEntry(QString entry);
    void newAverageName(QString name);
    void newStatusName(QString name);
    void updatedAverage(QString name, double value);
    void updatedStatus(QString name, QString value);
    void statusCleared(QString name);

public slots:
    void _writeItem(QString message, QString type = QString(), QDateTime date = QDateTime::currentDateTime());
    void _writeLine(QString text, QDateTime date = QDateTime::currentDateTime());
    void _disableType(QString type, bool disabled = true);

private:
    explicit GlobalConsole(QObject* parent = nullptr);

    static std::atomic<GlobalConsole*> m_pInstance;
    static QMutex st_instanceMutex;

    mutable QMutex m_mutex;
    QHash<QString, QStringList> m_items;
    QMap<QString, AverageRecord> m_averages;
    QMap<QString, QString> m_statuses;
    QString m_logPath;
    bool m_logging = false;
    QStringList m_disabledTypes;
};
