#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// A lock file beside the settings that one running instance holds for its
// whole run: the reliable way to see a second instance, whatever the process
// list shows. A lock left by a crashed instance (its process is gone) is
// taken over. Main thread only; lives as long as the instance runs.
class InstanceLock
{
public:
    // The lock file: the application's local data folder + "/" + the
    // application name + ".lock".
    static QString defaultPath();

    // An empty path stands for defaultPath() at the time of the first take.
    explicit InstanceLock(QString path = QString());
    ~InstanceLock();

    // Takes the lock unless another live process holds it; true when this
    // instance holds it now (also when it held it already). Creates the
    // lock's folder when missing.
    bool tryAcquire();
    bool isHeld() const;
    void release();
    QString path() const;

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
