#pragma once

#include "abstractdevice.h"
#include "blelink.h"

#include <QBluetoothDeviceInfo>

#include <memory>

class NTimer;

// Base of the Bluetooth LE signal sources: connects through its BleLink, discovers
// the services (the standard Battery Service here, every other one for the
// subclass), reads the battery level, turns link errors and loss into
// NOT_CONNECTED, and runs a watchdog that stops the device after more than 3000 ms
// without samples. Lives on the thread of the core that created it, with its link
// and its watchdog timer; the link's answers are queued into that thread.
class AbstractBleDevice : public AbstractDevice
{
    Q_OBJECT

public:
    static constexpr int WatchIntervalMs = 1000;
    static constexpr qint64 MaxSilenceMs = 3000;
    static constexpr int PeriodicBatteryReadTicks = 600;

    // Talks to the remote device through Qt's Bluetooth LE controller.
    AbstractBleDevice(const QBluetoothDeviceInfo& info, QObject* parent = nullptr);
    // Talks through the given link and takes ownership of it.
    AbstractBleDevice(const QBluetoothDeviceInfo& info, BleLink* link, QObject* parent = nullptr);
    ~AbstractBleDevice() override;

    QBluetoothDeviceInfo bluetoothDeviceInfo() const { return m_info; }
    BleLink* link() const { return m_link; }
    bool isClosed() const { return m_linkClosed; }
    bool isWatching() const;
    NTimer* watchdogTimer() const { return m_watchTimer.get(); }
    bool isStopping() const override { return m_stopping; }

public slots:
    void open() override;
    void close() override;
    bool stop() override;
    bool hasBattery() override { return true; }

protected slots:
    // A discovered service other than the Battery Service.
    virtual void parseDiscoveredService(const QBluetoothUuid& uuid) = 0;
    // Called on every watchdog tick that found data flowing.
    virtual void innerWatchConnection();
    // Starts the watchdog once the data stream has been requested.
    virtual void watchConnection();
    // The protocol-specific part of stop(); it ends with finishStop(), at once
    // or when the device has answered.
    virtual void innerStop() = 0;

protected:
    bool startReadBattery();
    void stopTimer();
    // Ends the stop that innerStop() began: NOT_CONNECTED, then stopFinished().
    void finishStop();

    BleLink* m_link = nullptr;
    bool m_linkClosed = false;
    bool m_batteryServiceFound = false;
    bool m_batteryCharacteristicValid = false;
    std::unique_ptr<NTimer> m_watchTimer;
    int m_watchTicks = 0;
    int m_batteryReadTicks = 60;
    bool m_startPending = false;
    bool m_stopConfirmed = false;
    // Connections from the link; cut when the device closes, so nothing from a
    // closed link reaches the device any more.
    ConnectionHelper m_linkConnections;

private slots:
    void onControllerConnected();
    void onServicesDiscovered();
    void onControllerError(const QString& error);
    void onControllerDisconnected();
    void onServiceDetailsDiscovered(const QBluetoothUuid& service);
    void onCharacteristicRead(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                              const QByteArray& value);
    void watchTick();

private:
    void stopWatchdog();

    QBluetoothDeviceInfo m_info;
    bool m_stopping = false;
};
