#pragma once

#include "processlister.h"

// The Linux process list: every numeric folder of /proc (or of another root,
// for tests), in ascending process id. The image name is the file name of
// the process's executable, or its "comm" name when the executable cannot be
// read (another user's process).
class ProcProcessLister : public ProcessLister
{
public:
    explicit ProcProcessLister(QString procRoot = QStringLiteral("/proc"));

    QList<RunningProcess> processes() override;
    QString imageSuffix() const override { return QString(); }
    bool kill(const QString& imageName) override;

private:
    QString m_root;
};
