/*
 * Installs itself as AppHelper's process lister until destroyed; each processes() call numbers
 * pids from 100 in list order, and kill records every name.
 */
#include "scriptedprocesslister.h"

#include "apphelper.h"

ScriptedProcessLister::ScriptedProcessLister(QString imageSuffix)
    : m_previous(AppHelper::setProcessLister(this)), m_suffix(std::move(imageSuffix))
{
}

ScriptedProcessLister::~ScriptedProcessLister()
{
    AppHelper::setProcessLister(m_previous);
}

QList<RunningProcess> ScriptedProcessLister::processes()
{
    const QStringList images = script ? script(m_looks) : m_images;
    ++m_looks;
    QList<RunningProcess> list;
    qint64 pid = 100;
    for (const QString& image : images)
        list.append({pid++, image});
    return list;
}

bool ScriptedProcessLister::kill(const QString& imageName)
{
    m_killed.append(imageName);
    // Removal is case-insensitive and touches only the fixed list, never what script returns.
    m_images.removeIf([&imageName](const QString& i) { return i.compare(imageName, Qt::CaseInsensitive) == 0; });
    return true;
}
