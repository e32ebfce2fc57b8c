#pragma once

#include "devicediscovery.h"

class QBluetoothDeviceDiscoveryAgent;

// Discovery through the default Bluetooth adapter, with the agent's default
// settings (no timeout, no method chosen). Lives on the main thread.
class BluetoothDeviceDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    explicit BluetoothDeviceDiscovery(QObject* parent = nullptr);

    AdapterState prepareAdapter() override;

public slots:
    void start() override;
    void stop() override;

private:
    QBluetoothDeviceDiscoveryAgent* m_agent;
};
