#include "linuxsystemprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096).trimmed();
}

// "0x10de" -> 0x10de; false when the file is missing or not a number.
bool readHexId(const QString& path, quint16& id)
{
    bool ok = false;
    const uint value = QString::fromLatin1(readSmallFile(path)).toUInt(&ok, 16);
    id = quint16(value);
    return ok && value <= 0xFFFF;
}

quint64 readNumber(const QString& path)
{
    return QString::fromLatin1(readSmallFile(path)).toULongLong();
}

} // namespace

LinuxSystemProbe::LinuxSystemProbe(QString sysRoot, QString cpuinfoPath, QString pciIdsPath, bool useCpuid)
    : m_sysRoot(std::move(sysRoot)), m_cpuinfoPath(std::move(cpuinfoPath)), m_pciIdsPath(std::move(pciIdsPath)),
      m_useCpuid(useCpuid)
{
}

QString LinuxSystemProbe::cpuBrand()
{
    if (m_useCpuid) {
        const QString brand = cpuidBrand();
        if (!QString(brand).remove(QChar(0)).trimmed().isEmpty())
            return brand;
    }
    QFile file(m_cpuinfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return modelNameFromCpuinfo(file.readAll());
}

QString LinuxSystemProbe::modelNameFromCpuinfo(const QByteArray& cpuinfo)
{
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return QString();
}

std::optional<QList<GraphicsAdapter>> LinuxSystemProbe::graphicsAdapters()
{
    const QDir drm(m_sysRoot + QStringLiteral("/class/drm"));
    if (!drm.exists())
        return std::nullopt;
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    QList<QPair<int, QString>> cards;
    for (const QString& entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QRegularExpressionMatch m = cardName.match(entry);
        if (m.hasMatch())
            cards.append({m.captured(1).toInt(), entry});
    }
    std::sort(cards.begin(), cards.end());

    PciIdNames names;
    names.load(m_pciIdsPath);
    QList<GraphicsAdapter> adapters;
    for (const auto& card : std::as_const(cards)) {
        const QString device = drm.filePath(card.second) + QStringLiteral("/device");
        GraphicsAdapter adapter;
        quint16 vendorId = 0;
        quint16 deviceId = 0;
        if (readHexId(device + QStringLiteral("/vendor"), vendorId) && readHexId(device + QStringLiteral("/device"), deviceId))
            adapter.description = names.adapterDescription(vendorId, deviceId);
        else
            adapter.description = QFileInfo(QFile::symLinkTarget(device + QStringLiteral("/driver"))).fileName();
        if (adapter.description.isEmpty())
            adapter.description = card.second;
        adapter.dedicatedMemory = readNumber(device + QStringLiteral("/mem_info_vram_total"));
        adapter.sharedMemory = readNumber(device + QStringLiteral("/mem_info_gtt_total"));
        adapters.append(adapter);
    }
    return adapters;
}
