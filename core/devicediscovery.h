#pragma once

#include <QBluetoothDeviceInfo>
#include <QObject>

// What a processing core needs of Bluetooth device discovery. The production
// form wraps QBluetoothDeviceDiscoveryAgent; tests discover, lose and re-find
// simulated headsets through a fake. Lives on the main thread: the core only
// posts start() and stop() to it and receives its signals queued.
class DeviceDiscovery : public QObject
{
    Q_OBJECT
public:
    enum AdapterState { NoAdapter, AdapterOff, AdapterReady };
    Q_ENUM(AdapterState)

    using QObject::QObject;

    // Checked by the core on its own thread before a search; powers the
    // adapter on when it can.
    virtual AdapterState prepareAdapter() = 0;

public slots:
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void deviceDiscovered(const QBluetoothDeviceInfo& info);
    void finished();
    void canceled();
    void errorOccurred(const QString& message);
};
