#include "abstractbledevice.h"

#include "kelvoraprotocol.h"
#include "monotonicclock.h"
#include "ntimer.h"
#include "qtblelink.h"

#include <QDebug>
#include <QThread>

namespace P = KelvoraProtocol;

AbstractBleDevice::AbstractBleDevice(const QBluetoothDeviceInfo& info, QObject* parent)
    : AbstractBleDevice(info, new QtBleLink(info), parent)
{
}

AbstractBleDevice::AbstractBleDevice(const QBluetoothDeviceInfo& info, BleLink* link, QObject* parent)
    : AbstractDevice(parent)
    , m_link(link)
    , m_info(info)
{
    Q_ASSERT(link);
    m_link->setParent(this);
    // Queued: the handlers run from this thread's event loop, never inside a call
    // into the link.
    m_linkConnections << connect(m_link, &BleLink::servicesDiscovered, this,
                                 &AbstractBleDevice::onServicesDiscovered, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::errorOccurred, this,
                                 &AbstractBleDevice::onControllerError, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::connected, this,
                                 &AbstractBleDevice::onControllerConnected, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::disconnected, this,
                                 &AbstractBleDevice::onControllerDisconnected, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::serviceDetailsDiscovered, this,
                                 &AbstractBleDevice::onServiceDetailsDiscovered, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::characteristicRead, this,
                                 &AbstractBleDevice::onCharacteristicRead, Qt::QueuedConnection);
}

AbstractBleDevice::~AbstractBleDevice()
{
    m_linkConnections.clear();
    m_connections.clear();
    if (m_watchTimer)
        m_watchTimer->stop();
    m_watchTimer.reset();
}

bool AbstractBleDevice::isWatching() const
{
    return m_watchTimer && m_watchTimer->isActive();
}

void AbstractBleDevice::open()
{
    // A stopping device closes its link when the stop ends; it is not opened again.
    if (m_linkClosed || m_stopping)
        return;
    setConnectedState(AWAITING_CONNECTION);
    m_link->connectToDevice();
}

void AbstractBleDevice::onControllerConnected()
{
    m_link->discoverServices();
}

void AbstractBleDevice::onServicesDiscovered()
{
    const QList<QBluetoothUuid> services = m_link->services();
    for (const QBluetoothUuid& uuid : services) {
        if (uuid == P::batteryService())
            m_batteryServiceFound = m_link->discoverServiceDetails(uuid);
        else
            parseDiscoveredService(uuid);
    }
}

void AbstractBleDevice::onServiceDetailsDiscovered(const QBluetoothUuid& service)
{
    if (service != P::batteryService() || !m_batteryServiceFound)
        return;
    m_batteryCharacteristicValid = m_link->hasCharacteristic(service, P::batteryLevelCharacteristic());
    if (m_batteryCharacteristicValid)
        m_link->readCharacteristic(service, P::batteryLevelCharacteristic());
}

void AbstractBleDevice::onCharacteristicRead(const QBluetoothUuid& service,
                                             const QBluetoothUuid& characteristic,
                                             const QByteArray& value)
{
    Q_UNUSED(service);
    if (characteristic != P::batteryLevelCharacteristic())
        return;
    if (value.isEmpty()) {
        qDebug() << "BAD BATTERY SERVICE VALUES!";
        return;
    }
    setBatteryLevel(int(quint8(value.at(0))));
}

bool AbstractBleDevice::startReadBattery()
{
    if (!m_batteryServiceFound || !m_batteryCharacteristicValid || m_linkClosed)
        return false;
    return m_link->readCharacteristic(P::batteryService(), P::batteryLevelCharacteristic());
}

void AbstractBleDevice::onControllerError(const QString& error)
{
    qDebug() << m_info.name() << "Cannot connect to remote device." << error;
    setConnected(false);
}

void AbstractBleDevice::onControllerDisconnected()
{
    qDebug() << m_info.name() << "Error" << "LowEnergy controller disconnected";
    setConnected(false);
}

void AbstractBleDevice::innerWatchConnection()
{
}

void AbstractBleDevice::watchConnection()
{
    m_counter->reset(-1);
    if (!m_watchTimer) {
        m_watchTimer = std::make_unique<NTimer>(nullptr);
        m_watchTimer->setInterval(WatchIntervalMs);
        m_watchTicks = 0;
        m_batteryReadTicks = PeriodicBatteryReadTicks;
        m_connections << connect(m_watchTimer.get(), &QTimer::timeout, this,
                                 &AbstractBleDevice::watchTick, Qt::QueuedConnection);
    }
    m_counter->updateTime();
    m_watchTimer->start();
}

void AbstractBleDevice::watchTick()
{
    if (MonotonicClock::nowMs() - m_counter->lastDataTimestamp() > MaxSilenceMs) {
        qDebug() << "BLE DEVICE DISCONNECTED";
        // Posted: the listeners of the stop's signals never run inside a tick.
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    innerWatchConnection();
    if (++m_watchTicks >= m_batteryReadTicks) {
        m_watchTicks = 0;
        startReadBattery();
    }
}

void AbstractBleDevice::stopTimer()
{
    if (m_watchTimer)
        QMetaObject::invokeMethod(m_watchTimer.get(), "stop", Qt::QueuedConnection);
}

void AbstractBleDevice::stopWatchdog()
{
    if (!m_watchTimer)
        return;
    // A timer can only be stopped on its own thread; the shell stops devices from
    // the main thread at shutdown.
    if (QThread::currentThread() == m_watchTimer->thread())
        m_watchTimer->stop();
    else
        stopTimer();
}

bool AbstractBleDevice::stop()
{
    // A stop posted by the watchdog, or asked for by the core, may arrive while an
    // earlier one waits for the headset; it must not start a second stop.
    if (m_stopping)
        return false;
    m_stopping = true;
    // The watchdog stops first, so no tick posts another stop during the wait.
    stopWatchdog();
    innerStop();
    return true;
}

void AbstractBleDevice::finishStop()
{
    if (!m_stopping)
        return;
    setConnected(false);
    m_stopping = false;
    emit stopFinished();
}

void AbstractBleDevice::close()
{
    if (m_linkClosed)
        return;
    m_linkClosed = true;
    m_link->disconnectFromDevice();
    m_linkConnections.clear();
}
