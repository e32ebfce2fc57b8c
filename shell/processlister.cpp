#include "processlister.h"

#include "procprocesslister.h"

#include <QProcess>

#ifdef Q_OS_WIN
namespace {

constexpr int CommandTimeoutMs = 30000;

// The Windows process list, read from "tasklist".
class TasklistProcessLister : public ProcessLister
{
public:
    QList<RunningProcess> processes() override
    {
        QProcess tasklist;
        tasklist.start(QStringLiteral("tasklist"), {QStringLiteral("/NH"), QStringLiteral("/FO"), QStringLiteral("CSV")});
        tasklist.waitForFinished(CommandTimeoutMs);
        QList<RunningProcess> list;
        for (const QString& name : parseTasklistCsv(tasklist.readAllStandardOutput()))
            list.append({0, name});
        return list;
    }

    QString imageSuffix() const override { return QStringLiteral(".exe"); }

    bool kill(const QString& imageName) override
    {
        QProcess taskkill;
        taskkill.start(QStringLiteral("taskkill"), {QStringLiteral("/im"), imageName, QStringLiteral("/f")});
        return taskkill.waitForFinished(CommandTimeoutMs) && taskkill.exitCode() == 0;
    }
};

} // namespace
#endif

std::unique_ptr<ProcessLister> ProcessLister::createDefault()
{
#ifdef Q_OS_WIN
    return std::make_unique<TasklistProcessLister>();
#else
    return std::make_unique<ProcProcessLister>();
#endif
}

QList<QString> ProcessLister::parseTasklistCsv(const QByteArray& output)
{
    QList<QString> names;
    const QStringList lines = QString::fromUtf8(output).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QStringLiteral("\","), Qt::KeepEmptyParts);
        if (parts.size() < 2)
            continue;
        const QString candidate = parts.first().mid(1);
        if (candidate.contains(QLatin1Char('.')))
            names.append(candidate.trimmed());
    }
    return names;
}
