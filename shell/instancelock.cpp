#include "instancelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString InstanceLock::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/')
        + QCoreApplication::applicationName() + QStringLiteral(".lock");
}

InstanceLock::InstanceLock(QString path) : m_path(std::move(path)) {}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryAcquire()
{
    if (isHeld())
        return true;
    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    m_lock = std::make_unique<QLockFile>(file);
    // Never stale by age: a running instance keeps it however long it runs;
    // a dead owner's lock is still recognised by its process id.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    m_lock.reset();
    return false;
}

QString InstanceLock::path() const
{
    return m_path.isEmpty() ? defaultPath() : m_path;
}

bool InstanceLock::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

void InstanceLock::release()
{
    m_lock.reset();
}
