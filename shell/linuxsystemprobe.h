#pragma once

#include "pciidnames.h"
#include "systemprobe.h"

// The processor and graphics adapters on Linux: the brand text from CPUID,
// else the "model name" of /proc/cpuinfo; the adapters from the DRM cards
// under /sys/class/drm (card0, card1, ...), named through the PCI id list,
// with the video memory the driver reports (amdgpu: VRAM as dedicated, GTT
// as shared; 0 elsewhere). The roots can be moved for tests.
class LinuxSystemProbe : public SystemProbe
{
public:
    explicit LinuxSystemProbe(QString sysRoot = QStringLiteral("/sys"),
                              QString cpuinfoPath = QStringLiteral("/proc/cpuinfo"),
                              QString pciIdsPath = QString::fromLatin1(PciIdNames::DefaultPath),
                              bool useCpuid = true);

    QString cpuBrand() override;
    std::optional<QList<GraphicsAdapter>> graphicsAdapters() override;

    // The first "model name" value of a /proc/cpuinfo text; empty when none.
    static QString modelNameFromCpuinfo(const QByteArray& cpuinfo);

private:
    QString m_sysRoot;
    QString m_cpuinfoPath;
    QString m_pciIdsPath;
    bool m_useCpuid;
};
