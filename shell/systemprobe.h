#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One graphics adapter: its description (as DXGI names it, e.g. "NVIDIA
// GeForce GTX 1060 6GB") and its memory in bytes.
struct GraphicsAdapter
{
    QString description;
    quint64 dedicatedMemory = 0;
    quint64 sharedMemory = 0;
};

// What the system information needs of the platform. Main thread.
class SystemProbe
{
public:
    virtual ~SystemProbe() = default;

    // The processor's brand text; empty when the processor gives none.
    virtual QString cpuBrand() = 0;
    // The graphics adapters in the platform's order; nullopt when the
    // platform's adapter list cannot be had at all.
    virtual std::optional<QList<GraphicsAdapter>> graphicsAdapters() = 0;

    // The platform's own: CPUID and DXGI on Windows; CPUID with /proc/cpuinfo
    // as fallback and /sys/class/drm named through the PCI id list elsewhere.
    static std::unique_ptr<SystemProbe> createDefault();

    // The brand text from CPUID leaves 0x80000002..4 (48 bytes, NUL bytes
    // included); empty when the processor lacks them or is not x86.
    static QString cpuidBrand();
};
