#include "qtblelink.h"

#include <QLowEnergyCharacteristic>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QMetaEnum>

QtBleLink::QtBleLink(const QBluetoothDeviceInfo& info, QObject* parent)
    : BleLink(parent)
    , m_info(info)
    , m_controller(QLowEnergyController::createCentral(info, this))
{
    if (!m_controller)
        return;
    connect(m_controller, &QLowEnergyController::connected, this, &BleLink::connected);
    connect(m_controller, &QLowEnergyController::disconnected, this, &BleLink::disconnected);
    connect(m_controller, &QLowEnergyController::discoveryFinished, this, &BleLink::servicesDiscovered);
    connect(m_controller, &QLowEnergyController::errorOccurred, this, &QtBleLink::onControllerError);
}

QtBleLink::~QtBleLink() = default;

QString QtBleLink::remoteName() const
{
    return m_info.name();
}

void QtBleLink::reportError(const QString& error)
{
    // Posted, as the controller's own answers are, so callers never see a signal
    // from inside their request.
    QMetaObject::invokeMethod(this, [this, error] { emit errorOccurred(error); }, Qt::QueuedConnection);
}

void QtBleLink::onControllerError(QLowEnergyController::Error error)
{
    const char* key = QMetaEnum::fromType<QLowEnergyController::Error>().valueToKey(error);
    emit errorOccurred(key ? QString::fromLatin1(key) : QString::number(int(error)));
}

void QtBleLink::connectToDevice()
{
    if (!m_controller) {
        reportError(QStringLiteral("InvalidBluetoothAdapterError"));
        return;
    }
    // Without an adapter Qt answers with InvalidBluetoothAdapterError.
    m_controller->connectToDevice();
}

void QtBleLink::disconnectFromDevice()
{
    if (m_controller)
        m_controller->disconnectFromDevice();
}

void QtBleLink::discoverServices()
{
    if (!m_controller) {
        reportError(QStringLiteral("InvalidBluetoothAdapterError"));
        return;
    }
    m_controller->discoverServices();
}

QList<QBluetoothUuid> QtBleLink::services() const
{
    return m_controller ? m_controller->services() : QList<QBluetoothUuid>{};
}

QLowEnergyService* QtBleLink::serviceObject(const QBluetoothUuid& service) const
{
    return m_services.value(service, nullptr);
}

bool QtBleLink::discoverServiceDetails(const QBluetoothUuid& serviceUuid)
{
    if (!m_controller)
        return false;
    QLowEnergyService* service = serviceObject(serviceUuid);
    if (!service) {
        service = m_controller->createServiceObject(serviceUuid, this);
        if (!service)
            return false;
        m_services.insert(serviceUuid, service);
        connect(service, &QLowEnergyService::stateChanged, this,
                [this, serviceUuid](QLowEnergyService::ServiceState state) {
                    if (state == QLowEnergyService::RemoteServiceDiscovered)
                        emit serviceDetailsDiscovered(serviceUuid);
                });
        connect(service, &QLowEnergyService::errorOccurred, this,
                [this, serviceUuid](QLowEnergyService::ServiceError error) {
                    const char* key = QMetaEnum::fromType<QLowEnergyService::ServiceError>().valueToKey(error);
                    emit serviceErrorOccurred(serviceUuid, key ? QString::fromLatin1(key) : QString::number(int(error)));
                });
        connect(service, &QLowEnergyService::characteristicRead, this,
                [this, serviceUuid](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit characteristicRead(serviceUuid, c.uuid(), value);
                });
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, serviceUuid](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit characteristicChanged(serviceUuid, c.uuid(), value);
                });
        connect(service, &QLowEnergyService::characteristicWritten, this,
                [this, serviceUuid](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit characteristicWritten(serviceUuid, c.uuid(), value);
                });
        connect(service, &QLowEnergyService::descriptorWritten, this,
                [this, serviceUuid](const QLowEnergyDescriptor& d, const QByteArray& value) {
                    emit descriptorWritten(serviceUuid, d.uuid(), value);
                });
    }
    service->discoverDetails(QLowEnergyService::FullDiscovery);
    return true;
}

bool QtBleLink::hasCharacteristic(const QBluetoothUuid& service,
                                  const QBluetoothUuid& characteristic) const
{
    const QLowEnergyService* s = serviceObject(service);
    return s && s->characteristic(characteristic).isValid();
}

bool QtBleLink::hasDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                              const QBluetoothUuid& descriptor) const
{
    const QLowEnergyService* s = serviceObject(service);
    return s && s->characteristic(characteristic).descriptor(descriptor).isValid();
}

bool QtBleLink::readCharacteristic(const QBluetoothUuid& service,
                                   const QBluetoothUuid& characteristic)
{
    QLowEnergyService* s = serviceObject(service);
    if (!s)
        return false;
    const QLowEnergyCharacteristic c = s->characteristic(characteristic);
    if (!c.isValid())
        return false;
    s->readCharacteristic(c);
    return true;
}

bool QtBleLink::writeCharacteristic(const QBluetoothUuid& service,
                                    const QBluetoothUuid& characteristic, const QByteArray& value)
{
    QLowEnergyService* s = serviceObject(service);
    if (!s || !m_controller || m_controller->state() == QLowEnergyController::UnconnectedState)
        return false;
    const QLowEnergyCharacteristic c = s->characteristic(characteristic);
    if (!c.isValid())
        return false;
    s->writeCharacteristic(c, value, QLowEnergyService::WriteWithResponse);
    return true;
}

bool QtBleLink::writeDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                                const QBluetoothUuid& descriptor, const QByteArray& value)
{
    QLowEnergyService* s = serviceObject(service);
    if (!s || !m_controller || m_controller->state() == QLowEnergyController::UnconnectedState)
        return false;
    const QLowEnergyDescriptor d = s->characteristic(characteristic).descriptor(descriptor);
    if (!d.isValid())
        return false;
    s->writeDescriptor(d, value);
    return true;
}
