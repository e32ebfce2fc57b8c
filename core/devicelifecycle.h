#pragma once

#include "connectionhelper.h"
#include "deviceinfo.h"
#include "montagechannel.h"
#include "virtualdevicessettings.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class AbstractDevice;
class DudedeCore;
class QBluetoothDeviceInfo;

// What happens to a device: the search (virtual devices and the discovery
// agent), a start with its montage, a stop that never waits, the generation
// that drops what a replaced device still had queued, and a reconnection
// after a loss (the recording paused over the gap, resumed at the device's
// first block back).
//
// Owned by its DudedeCore. Its handlers run on the core's thread, where the
// devices live; a device stop asked from another thread is posted there.
// The functions here take dataMutex for their state changes only and call
// into devices without it (a device emits signals from inside its calls);
// the *_locked ones run under it. The state below is guarded by dataMutex.
class DeviceLifecycle
{
public:
    explicit DeviceLifecycle(DudedeCore& core)
        : core(core)
    {
    }

    bool startDeviceSearch();
    bool startDeviceSearchInternal(bool clientRequest);
    void stopDeviceSearch();
    bool startDevice(DeviceInfo info, QList<MontageChannel> montage, int channelCount);
    void stopDevice();
    bool isDeviceStopping();
    void setVirtualDeviceSettings(VirtualDevicesSettings* settings);
    void reconnectToDevice(const QString& name);

private:
    bool startDeviceInternal(DeviceInfo info, QList<MontageChannel> montage, int channelCount,
                             bool clientRequest);
    // Forgets the current device and what was derived from it; the caller
    // detaches the returned object once the lock is released.
    AbstractDevice* takeDevice_locked();
    void detachDevice(AbstractDevice* old);
    void onDeviceStopFinished(AbstractDevice* old, quint64 stop);
    // Frees a device object, or marks it to be freed when its stop has ended:
    // a device is never freed while it stops.
    void releaseDevice_locked(AbstractDevice* d);
    void releaseUnusedDevices();
    void offerEdfPlayer(QList<DeviceInfo>& found);
    void connectAgent();
    void postToAgent(bool start);
    void scheduleSearchRetry();

    void onDeviceDiscovered(const QBluetoothDeviceInfo& info);
    void onSearchFinished();
    void onSearchCanceled();
    void onSearchError(const QString& message);
    // The device handlers get the generation of the device they were connected
    // for: what a replaced or stopped device still had queued is dropped.
    void onDeviceDataReady(quint64 generation, const QList<QList<float>>& block);
    void onDeviceConnected(quint64 generation);
    void onDeviceBatteryLevel(int level);
    void onDeviceImpedances(quint64 generation, const QList<double>& impedances);
    void onDeviceLost(quint64 generation, const DeviceInfo& info, bool disconnected);
    // On the settings' thread: keeps the copy and has the core's thread
    // hand it to a stopped generator.
    void takeVirtualValues(std::optional<VirtualDeviceValues> values);
    void onVirtualSettingsChanged();
    void resumeAfterReconnect_locked();

    DudedeCore& core;
    ConnectionHelper deviceConnections;
    ConnectionHelper virtualSettingsConnections;
    // Devices whose stop has begun and not ended (core thread only), with
    // the number of that stop and whether the object is to be freed after it.
    struct StoppingDevice
    {
        quint64 stop = 0;
        bool release = false;
    };
    QHash<AbstractDevice*, StoppingDevice> stoppingDevices;
    quint64 stopCount = 0;
    // Reconnection bookkeeping: what the lost device ran with, so the
    // recording's files keep their channels, and which device was lost.
    QList<MontageChannel> reconnectMontage;
    int reconnectChannelCount = -1;
    quint64 lostDeviceGeneration = 0;
};
