#pragma once

#include "blelink.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyController>

class QLowEnergyService;

// BleLink over Qt's QLowEnergyController and QLowEnergyService. Without a usable
// local adapter every request ends in errorOccurred(), never in a crash.
// Lives on the thread of the device that owns it.
class QtBleLink : public BleLink
{
    Q_OBJECT

public:
    explicit QtBleLink(const QBluetoothDeviceInfo& info, QObject* parent = nullptr);
    ~QtBleLink() override;

    QString remoteName() const override;
    void connectToDevice() override;
    void disconnectFromDevice() override;
    void discoverServices() override;
    QList<QBluetoothUuid> services() const override;
    bool discoverServiceDetails(const QBluetoothUuid& service) override;
    bool hasCharacteristic(const QBluetoothUuid& service,
                           const QBluetoothUuid& characteristic) const override;
    bool hasDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                       const QBluetoothUuid& descriptor) const override;
    bool readCharacteristic(const QBluetoothUuid& service,
                            const QBluetoothUuid& characteristic) override;
    bool writeCharacteristic(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                             const QByteArray& value) override;
    bool writeDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                         const QBluetoothUuid& descriptor, const QByteArray& value) override;

private:
    void onControllerError(QLowEnergyController::Error error);
    void reportError(const QString& error);
    QLowEnergyService* serviceObject(const QBluetoothUuid& service) const;

    QBluetoothDeviceInfo m_info;
    QLowEnergyController* m_controller = nullptr;
    QHash<QBluetoothUuid, QLowEnergyService*> m_services;
};
