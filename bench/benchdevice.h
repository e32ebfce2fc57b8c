#pragma once

#include "abstractdevice.h"
#include "devicediscovery.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>

// The benchmarks' stand-ins for the Bluetooth side: a discovery agent that
// finds whatever name it is told, and a headset that does nothing itself, so
// a benchmark hands the core its blocks directly and times the core alone.
class BenchDiscovery : public DeviceDiscovery
{
public:
    AdapterState prepareAdapter() override { return AdapterReady; }
    void start() override {}
    void stop() override {}
    void find(const QString& name)
    {
        emit deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(quint64(0x112233445566)), name, 0));
    }
};

class BenchDevice : public AbstractDevice
{
public:
    BenchDevice(const QString& name, int channels, QObject* parent)
        : AbstractDevice(parent)
    {
        m_name = name;
        m_channelCount = channels;
    }
    void open() override {}
    void close() override {}
    bool start(int) override { return true; }
    bool stop() override { return true; }
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Bench"); }
    QString deviceVersion() override { return QStringLiteral("1"); }
};
