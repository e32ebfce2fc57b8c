#pragma once

#include "processlister.h"

#include <QStringList>

#include <functional>

// A process list from a script, installed into AppHelper while it exists.
// Each look (processes()) takes the images that `script` gives for its
// number (0, 1, ...), or the fixed list set with setImages. The image suffix
// is ".exe" (the Windows form) unless told otherwise. Main thread.
class ScriptedProcessLister : public ProcessLister
{
public:
    explicit ScriptedProcessLister(QString imageSuffix = QStringLiteral(".exe"));
    ~ScriptedProcessLister() override;

    void setImages(const QStringList& images) { m_images = images; }
    std::function<QStringList(int look)> script;

    QList<RunningProcess> processes() override;
    QString imageSuffix() const override { return m_suffix; }
    bool kill(const QString& imageName) override;

    int looks() const { return m_looks; }
    QStringList killed() const { return m_killed; }

private:
    ProcessLister* m_previous;
    QString m_suffix;
    QStringList m_images;
    QStringList m_killed;
    int m_looks = 0;
};
