#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class SystemProbe;

// The machine's processor and graphics adapters rated against the built-in
// benchmark tables (":/benchmarks/cpu.txt", ":/benchmarks/gpu.txt"). Found
// once, at construction, and published as console statuses ("CPU",
// "CPUMark", "GPU", "GPU2"..., "<GPU> Shared", "<GPU> Dedicated",
// "GPUMark"). Created and read on the main thread.
class WindowsSystemInfo : public QObject
{
    Q_OBJECT

public:
    using BenchmarkTable = QMap<QString, int>;

    static constexpr const char* CpuTablePath = ":/benchmarks/cpu.txt";
    static constexpr const char* GpuTablePath = ":/benchmarks/gpu.txt";

    // The one instance for the run, made with the platform's probe on the
    // first call; never destroyed.
    static WindowsSystemInfo* instance();

    // Rates the machine the probe describes against the two tables.
    WindowsSystemInfo(SystemProbe& probe, const QString& cpuTablePath = QString::fromLatin1(CpuTablePath),
                      const QString& gpuTablePath = QString::fromLatin1(GpuTablePath), QObject* parent = nullptr);

    int cpuMark = -1;
    int gpuMark = -1;
    QString cpuName;
    QString gpuName;

    const BenchmarkTable& cpuTable() const { return m_cpuTable; }
    const BenchmarkTable& gpuTable() const { return m_gpuTable; }

    // "name\tmark" lines ended by CR LF; keys normalised as processor names;
    // a line without exactly one TAB is skipped; empty when unreadable.
    static BenchmarkTable loadBenchmarks(const QString& path);
    static QString normalizeCpuName(QString name);
    static QString normalizeGpuName(QString name);
    // The mark of the first key (in table order) that equals the name, else
    // that contains it, else that the name contains (ignoring case); -1 when
    // none does, and for an empty name.
    static int findMark(const QString& name, const BenchmarkTable& table);

private:
    // The adapter descriptions joined by CR LF, publishing each adapter's
    // statuses on the way; empty when the probe has no adapter list.
    QString gpuAdapters(SystemProbe& probe);

    BenchmarkTable m_cpuTable;
    BenchmarkTable m_gpuTable;
};
