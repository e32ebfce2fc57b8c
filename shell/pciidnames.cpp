#include "pciidnames.h"

#include <QFile>

namespace {

quint32 deviceKey(quint16 vendor, quint16 device)
{
    return (quint32(vendor) << 16) | device;
}

// "10de  NVIDIA Corporation" -> id and name; false for anything else.
bool parseIdLine(const QByteArray& line, quint16& id, QString& name)
{
    if (line.size() < 7 || line.at(4) != ' ')
        return false;
    bool ok = false;
    id = quint16(line.left(4).toUShort(&ok, 16));
    if (!ok)
        return false;
    name = QString::fromUtf8(line.mid(5)).trimmed();
    return !name.isEmpty();
}

// The part in the last brackets, or the whole name.
QString marketingName(const QString& name)
{
    const qsizetype open = name.lastIndexOf(QLatin1Char('['));
    const qsizetype close = name.lastIndexOf(QLatin1Char(']'));
    if (open >= 0 && close > open + 1)
        return name.mid(open + 1, close - open - 1).trimmed();
    return name;
}

} // namespace

bool PciIdNames::load(const QString& path)
{
    m_vendors.clear();
    m_devices.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    quint16 vendor = 0;
    bool inVendor = false;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        quint16 id = 0;
        QString name;
        if (line.startsWith("\t\t"))
            continue; // subsystems
        if (line.startsWith('\t')) {
            if (inVendor && parseIdLine(line.mid(1), id, name))
                m_devices.insert(deviceKey(vendor, id), name);
            continue;
        }
        // Device classes ("C 03  Display controller") end the vendor list.
        inVendor = parseIdLine(line, id, name);
        if (inVendor) {
            vendor = id;
            m_vendors.insert(id, name);
        }
    }
    return true;
}

QString PciIdNames::vendorName(quint16 vendor) const
{
    return m_vendors.value(vendor);
}

QString PciIdNames::deviceName(quint16 vendor, quint16 device) const
{
    return m_devices.value(deviceKey(vendor, device));
}

QString PciIdNames::adapterDescription(quint16 vendor, quint16 device) const
{
    const QString model = deviceName(vendor, device);
    if (model.isEmpty())
        return QStringLiteral("PCI %1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(device, 4, 16, QLatin1Char('0'));
    QString vendorShort;
    switch (vendor) {
    case 0x10de:
        vendorShort = QStringLiteral("NVIDIA");
        break;
    case 0x8086:
        vendorShort = QStringLiteral("Intel");
        break;
    case 0x1002:
    case 0x1022:
        vendorShort = QStringLiteral("AMD");
        break;
    default:
        vendorShort = vendorName(vendor).section(QLatin1Char(' '), 0, 0);
        break;
    }
    const QString name = marketingName(model);
    return vendorShort.isEmpty() ? name : vendorShort + QLatin1Char(' ') + name;
}
