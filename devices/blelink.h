#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The Bluetooth LE transport a headset driver talks to. Services, characteristics
// and descriptors are named by UUID and values carried as bytes, so that a
// simulated peripheral can stand in for Qt's GATT objects (which cannot be faked).
// Answers arrive later as signals, emitted from the event loop of the thread the
// link lives on, which is the thread of the device that owns it.
class BleLink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The advertised name of the remote device.
    virtual QString remoteName() const = 0;

    // Answered by connected() or errorOccurred().
    virtual void connectToDevice() = 0;
    // Answered by disconnected() when a link was up.
    virtual void disconnectFromDevice() = 0;
    // Answered by servicesDiscovered() (or errorOccurred()).
    virtual void discoverServices() = 0;
    // The services found by the last discovery.
    virtual QList<QBluetoothUuid> services() const = 0;

    // Starts discovering the characteristics of a discovered service; answered by
    // serviceDetailsDiscovered(service). False when the link does not know the service.
    virtual bool discoverServiceDetails(const QBluetoothUuid& service) = 0;
    virtual bool hasCharacteristic(const QBluetoothUuid& service,
                                   const QBluetoothUuid& characteristic) const = 0;
    virtual bool hasDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                               const QBluetoothUuid& descriptor) const = 0;

    // Each returns false when the request could not be sent (unknown service or
    // characteristic, link down); then no answer follows.
    virtual bool readCharacteristic(const QBluetoothUuid& service,
                                    const QBluetoothUuid& characteristic) = 0;
    // Write with response: the peer's confirmation arrives as characteristicWritten.
    virtual bool writeCharacteristic(const QBluetoothUuid& service,
                                     const QBluetoothUuid& characteristic,
                                     const QByteArray& value) = 0;
    virtual bool writeDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                                 const QBluetoothUuid& descriptor, const QByteArray& value) = 0;

signals:
    void connected();
    void disconnected();
    // Link-level failure; error is a short key such as "ConnectionError".
    void errorOccurred(const QString& error);
    void servicesDiscovered();
    void serviceDetailsDiscovered(const QBluetoothUuid& service);
    // A failed operation on a service (for example a rejected write).
    void serviceErrorOccurred(const QBluetoothUuid& service, const QString& error);
    void characteristicRead(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                            const QByteArray& value);
    // A notification from the peer.
    void characteristicChanged(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                               const QByteArray& value);
    void characteristicWritten(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                               const QByteArray& value);
    void descriptorWritten(const QBluetoothUuid& service, const QBluetoothUuid& descriptor,
                           const QByteArray& value);
};
