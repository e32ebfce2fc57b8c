#include "globalconsole.h"

#include "nlogger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

std::atomic<bool> GlobalConsole::FullOptimization{false};
std::atomic<GlobalConsole*> GlobalConsole::m_pInstance{nullptr};
QMutex GlobalConsole::st_instanceMutex;

GlobalConsole::GlobalConsole(QObject* parent) : QObject(parent) {}

GlobalConsole* GlobalConsole::Instance()
{
    GlobalConsole* instance = m_pInstance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    QMutexLocker lock(&st_instanceMutex);
    instance = m_pInstance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new GlobalConsole(nullptr);
        // The first caller may be a worker thread that ends long before the
        // program; slots queued to the console must still find a live loop.
        if (QCoreApplication* app = QCoreApplication::instance())
            instance->moveToThread(app->thread());
        m_pInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void GlobalConsole::freeData()
{
    QMutexLocker lock(&st_instanceMutex);
    GlobalConsole* instance = m_pInstance.exchange(nullptr);
    lock.unlock();
    delete instance;
}

void GlobalConsole::writeLine(const QString& text, const QDateTime& date) { Instance()->_writeLine(text, date); }
void GlobalConsole::writeItem(const QString& message, const QString& type, const QDateTime& date)
{
    Instance()->_writeItem(message, type, date);
}
void GlobalConsole::disableType(const QString& type, bool disabled) { Instance()->_disableType(type, disabled); }
void GlobalConsole::enableLogging(bool enable, const QString& path) { Instance()->_enableLogging(enable, path); }
QString GlobalConsole::currentText() { return Instance()->_currentText(); }
void GlobalConsole::setStatus(const QString& name, const QString& value) { Instance()->_setStatus(name, value); }
QString GlobalConsole::getStatus(const QString& name) { return Instance()->_getStatus(name); }
void GlobalConsole::clearStatus(const QString& name) { Instance()->_clearStatus(name); }
QList<QString> GlobalConsole::getStatusNames() { return Instance()->_getStatusNames(); }
double GlobalConsole::countAverage(const QString& name, double value, int window)
{
    return Instance()->_countAverage(name, value, window);
}
double GlobalConsole::getAverage(const QString& name) { return Instance()->_getAverage(name); }
QList<QString> GlobalConsole::getAverageNames() { return Instance()->_getAverageNames(); }

void GlobalConsole::_writeItem(QString message, QString type, QDateTime date)
{
    if (FullOptimization.load(std::memory_order_relaxed))
        return;
    if (!date.isValid())
        date = QDateTime::currentDateTime();
    QString line = type.isEmpty() ? message : type + QLatin1Char(' ') + message;
    line.prepend(date.toString(QStringLiteral("hh:mm:ss.zzz ")));

    bool logging = false;
    QString logPath;
    {
        QMutexLocker lock(&m_mutex);
        if (!type.isEmpty() && m_disabledTypes.contains(type, Qt::CaseInsensitive))
            return;
        QStringList& lines = m_items[type];
        lines.prepend(line + QStringLiteral("\r\n"));
        if (lines.size() > MaxLinesPerType)
            lines.removeLast();
        logging = m_logging;
        logPath = m_logPath;
    }
    if (logging)
        NLogger::LogToFile(type, line, logPath, true);
    emit newEntry(line);
    qDebug().noquote() << line;
}

void GlobalConsole::_writeLine(QString text, QDateTime date)
{
    _writeItem(text, QString(), date);
}

void GlobalConsole::_disableType(QString type, bool disabled)
{
    QMutexLocker lock(&m_mutex);
    const bool listed = m_disabledTypes.contains(type, Qt::CaseSensitive);
    if (disabled && !listed)
        m_disabledTypes.append(type);
    else if (!disabled && listed)
        m_disabledTypes.removeAll(type);
}

void GlobalConsole::_enableLogging(bool enable, QString path)
{
    if (path.isEmpty())
        path = NLogger::standardLogFilePath();
    QMutexLocker lock(&m_mutex);
    m_logging = enable;
    m_logPath = path;
}

QString GlobalConsole::_currentText() const
{
    QMutexLocker lock(&m_mutex);
    QString text;
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
        text += it.value().join(QLatin1Char('\n'));
    return text;
}

void GlobalConsole::_setStatus(const QString& name, const QString& value)
{
    if (FullOptimization.load(std::memory_order_relaxed))
        return;
    bool isNew = false;
    {
        QMutexLocker lock(&m_mutex);
        isNew = !m_statuses.contains(name);
        m_statuses.insert(name, value);
    }
    emit updatedStatus(name, value);
    if (isNew)
        emit newStatusName(name);
}

QString GlobalConsole::_getStatus(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return m_statuses.value(name);
}

void GlobalConsole::_clearStatus(const QString& name)
{
    if (FullOptimization.load(std::memory_order_relaxed))
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (name.isEmpty())
            m_statuses.clear();
        else
            m_statuses.remove(name);
    }
    emit statusCleared(name);
}

QList<QString> GlobalConsole::_getStatusNames() const
{
    QMutexLocker lock(&m_mutex);
    return m_statuses.keys();
}

double GlobalConsole::_countAverage(const QString& name, double value, int window)
{
    if (FullOptimization.load(std::memory_order_relaxed))
        return 0.0;
    bool isNew = false;
    double average = 0.0;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_averages.constFind(name);
        isNew = it == m_averages.constEnd();
        AverageRecord record = isNew ? AverageRecord{} : *it;
        const int w = std::max(window, 1);
        if (record.count <= 0) {
            record.average = value;
            record.count = 1;
        } else {
            record.average = ((record.count - 1) * record.average + value) / record.count;
            record.count = std::min(record.count + 1, w);
        }
        record.window = w;
        m_averages.insert(name, record);
        average = record.average;
    }
    emit updatedAverage(name, average);
    if (isNew)
        emit newAverageName(name);
    return average;
}

double GlobalConsole::_getAverage(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_averages.constFind(name);
    return it == m_averages.constEnd() ? 0.0 : it->average;
}

QList<QString> GlobalConsole::_getAverageNames() const
{
    QMutexLocker lock(&m_mutex);
    return m_averages.keys();
}
