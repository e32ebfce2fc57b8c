#include "windowssysteminfo.h"

#include "globalconsole.h"
#include "systemprobe.h"

#include <QFile>

static void initBenchmarkResources()
{
    // The tables are compiled into this static library; its resource
    // initialiser is only linked in when something refers to it.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(benchmarks);
        done = true;
    }
}

WindowsSystemInfo* WindowsSystemInfo::instance()
{
    static WindowsSystemInfo* const info = [] {
        static const std::unique_ptr<SystemProbe> probe = SystemProbe::createDefault();
        return new WindowsSystemInfo(*probe);
    }();
    return info;
}

WindowsSystemInfo::WindowsSystemInfo(SystemProbe& probe, const QString& cpuTablePath, const QString& gpuTablePath,
                                     QObject* parent)
    : QObject(parent)
{
    m_cpuTable = loadBenchmarks(cpuTablePath);
    m_gpuTable = loadBenchmarks(gpuTablePath);

    const QString cpu = normalizeCpuName(probe.cpuBrand().remove(QChar(0)));
    GlobalConsole::setStatus(QStringLiteral("CPU"), cpu);
    const int mark = findMark(cpu, m_cpuTable);
    if (mark > 0) {
        GlobalConsole::setStatus(QStringLiteral("CPUMark"), QString::number(mark));
        cpuName = cpu;
        cpuMark = mark;
    }

    gpuName = gpuAdapters(probe);
    int best = -1;
    const QStringList lines = gpuName.split(QStringLiteral("\r\n"), Qt::KeepEmptyParts);
    for (const QString& line : lines) {
        const int m = findMark(normalizeGpuName(line), m_gpuTable);
        if (m > 0 && m > best) {
            best = m;
            gpuName = line;
            GlobalConsole::setStatus(QStringLiteral("GPUMark"), QString::number(m));
        }
    }
    gpuMark = best;
}

QString WindowsSystemInfo::gpuAdapters(SystemProbe& probe)
{
    const std::optional<QList<GraphicsAdapter>> adapters = probe.graphicsAdapters();
    if (!adapters)
        return QString();
    QString text;
    for (int i = 0; i < adapters->size(); ++i) {
        const GraphicsAdapter& a = adapters->at(i);
        const QString name = i == 0 ? QStringLiteral("GPU") : QStringLiteral("GPU%1").arg(i + 1);
        GlobalConsole::setStatus(name, a.description);
        GlobalConsole::setStatus(name + QStringLiteral(" Shared"), QString::number(a.sharedMemory >> 20) + QStringLiteral("Mb"));
        GlobalConsole::setStatus(name + QStringLiteral(" Dedicated"),
                                 QString::number(a.dedicatedMemory >> 20) + QStringLiteral("Mb"));
        text += a.description + QStringLiteral("\r\n");
    }
    return text.trimmed();
}

WindowsSystemInfo::BenchmarkTable WindowsSystemInfo::loadBenchmarks(const QString& path)
{
    initBenchmarkResources();
    BenchmarkTable table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::KeepEmptyParts);
    for (const QString& line : lines) {
        const QStringList pieces = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (pieces.size() != 2)
            continue;
        table.insert(normalizeCpuName(pieces.at(0)), pieces.at(1).toInt());
    }
    return table;
}

QString WindowsSystemInfo::normalizeCpuName(QString name)
{
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0)
        name.truncate(at);
    name.remove(QStringLiteral("(R)"));
    name.remove(QStringLiteral("(TM)"));
    name.remove(QStringLiteral(" CPU"));
    return name.trimmed();
}

QString WindowsSystemInfo::normalizeGpuName(QString name)
{
    name.remove(QStringLiteral("(R)"));
    name.remove(QStringLiteral("(TM)"));
    name.remove(QStringLiteral(" Graphics"));
    name.remove(QStringLiteral("NVIDIA"));
    return name.trimmed();
}

int WindowsSystemInfo::findMark(const QString& name, const BenchmarkTable& table)
{
    // Every key contains the empty text: without this the first key would
    // rate a processor or adapter that has no name.
    if (name.isEmpty())
        return -1;
    const QString wanted = name.toLower();
    for (int pass = 0; pass < 3; ++pass) {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            const QString key = it.key().toLower();
            if (key.isEmpty())
                continue; // a nameless row would match every name in the last pass
            const bool match = pass == 0 ? key == wanted : pass == 1 ? key.contains(wanted) : wanted.contains(key);
            if (match)
                return it.value();
        }
    }
    return -1;
}
