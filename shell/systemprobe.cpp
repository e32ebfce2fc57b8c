#include "systemprobe.h"

#include "linuxsystemprobe.h"

#include <QByteArray>

#include <cstring>

#if defined(Q_PROCESSOR_X86)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

#ifdef Q_OS_WIN
#include <dxgi.h>
#include <windows.h>
#endif

namespace {

#if defined(Q_PROCESSOR_X86)
void cpuid(unsigned leaf, unsigned regs[4])
{
#if defined(_MSC_VER)
    int r[4];
    __cpuid(r, int(leaf));
    for (int i = 0; i < 4; ++i)
        regs[i] = unsigned(r[i]);
#else
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}
#endif

#ifdef Q_OS_WIN
// The processor and adapters as Windows reports them: CPUID and DXGI.
class WindowsSystemProbe : public SystemProbe
{
public:
    QString cpuBrand() override { return cpuidBrand(); }

    std::optional<QList<GraphicsAdapter>> graphicsAdapters() override
    {
        IDXGIFactory* factory = nullptr;
        if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))))
            return std::nullopt;
        QList<GraphicsAdapter> adapters;
        IDXGIAdapter* adapter = nullptr;
        for (UINT i = 0; factory->EnumAdapters(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
            DXGI_ADAPTER_DESC desc;
            if (SUCCEEDED(adapter->GetDesc(&desc))) {
                // Each UTF-16 unit cut to its low byte, read as UTF-8.
                QByteArray bytes;
                for (const WCHAR* c = desc.Description; *c; ++c)
                    bytes.append(char(*c & 0xFF));
                adapters.append({QString::fromUtf8(bytes), quint64(desc.DedicatedVideoMemory),
                                 quint64(desc.SharedSystemMemory)});
            }
            adapter->Release();
        }
        factory->Release();
        return adapters;
    }
};
#endif

} // namespace

std::unique_ptr<SystemProbe> SystemProbe::createDefault()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsSystemProbe>();
#else
    return std::make_unique<LinuxSystemProbe>();
#endif
}

QString SystemProbe::cpuidBrand()
{
#if defined(Q_PROCESSOR_X86)
    unsigned regs[4] = {0, 0, 0, 0};
    cpuid(0x80000000u, regs);
    if (regs[0] < 0x80000004u)
        return QString();
    QByteArray brand;
    for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        cpuid(leaf, regs);
        char bytes[16];
        std::memcpy(bytes, regs, sizeof(bytes)); // EAX, EBX, ECX, EDX, least significant byte first
        brand.append(bytes, sizeof(bytes));
    }
    return QString::fromUtf8(brand);
#else
    return QString();
#endif
}
