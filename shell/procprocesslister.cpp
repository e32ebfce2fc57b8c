#include "procprocesslister.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

ProcProcessLister::ProcProcessLister(QString procRoot) : m_root(std::move(procRoot)) {}

QList<RunningProcess> ProcProcessLister::processes()
{
    QList<RunningProcess> list;
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid <= 0)
            continue;
        const QString folder = m_root + QLatin1Char('/') + entry;
        QString name = QFileInfo(QFile::symLinkTarget(folder + QStringLiteral("/exe"))).fileName();
        // A replaced executable still runs under its old name.
        name.remove(QStringLiteral(" (deleted)"));
        if (name.isEmpty()) {
            QFile comm(folder + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly))
                name = QString::fromUtf8(comm.readAll()).trimmed();
        }
        if (!name.isEmpty())
            list.append({pid, name});
    }
    std::sort(list.begin(), list.end(), [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return list;
}

bool ProcProcessLister::kill(const QString& imageName)
{
    bool allEnded = true;
#ifndef Q_OS_WIN
    const qint64 own = QCoreApplication::applicationPid();
    for (const RunningProcess& p : processes()) {
        if (p.pid == own || p.imageName.compare(imageName, Qt::CaseInsensitive) != 0)
            continue;
        if (::kill(pid_t(p.pid), SIGKILL) != 0)
            allEnded = false;
    }
#else
    Q_UNUSED(imageName);
    allEnded = false;
#endif
    return allEnded;
}
