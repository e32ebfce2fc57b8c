/*
 * Provides device discovery through the default Bluetooth adapter. The agent's discovered,
 * finished, canceled and error signals are forwarded through DeviceDiscovery's signals, with an
 * error passed on as the agent's error text.
 */
#include "bluetoothdevicediscovery.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>

BluetoothDeviceDiscovery::BluetoothDeviceDiscovery(QObject* parent)
    : DeviceDiscovery(parent)
    , m_agent(new QBluetoothDeviceDiscoveryAgent(this))
{
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            &DeviceDiscovery::deviceDiscovered);
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &DeviceDiscovery::finished);
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, &DeviceDiscovery::canceled);
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothDeviceDiscoveryAgent::Error) { emit errorOccurred(m_agent->errorString()); });
}

// NoAdapter when no valid local device exists. Otherwise it requests power on and reports
// AdapterOff if the host mode read right after is still powered off.
DeviceDiscovery::AdapterState BluetoothDeviceDiscovery::prepareAdapter()
{
    QBluetoothLocalDevice local;
    if (!local.isValid())
        return NoAdapter;
    local.powerOn();
    return local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? AdapterOff : AdapterReady;
}

void BluetoothDeviceDiscovery::start()
{
    m_agent->start();
}

void BluetoothDeviceDiscovery::stop()
{
    m_agent->stop();
}
