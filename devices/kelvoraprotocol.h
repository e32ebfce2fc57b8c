#pragma once

#include <QBluetoothUuid>
#include <QByteArray>

// The GATT layout and commands of the headsets, shared by the driver and by
// anything that stands in for a headset.
namespace KelvoraProtocol {

inline QBluetoothUuid dataService()
{
    return QBluetoothUuid(QStringLiteral("f0001298-0451-4000-b000-000000000000"));
}
// Written with response: the start and stop commands.
inline QBluetoothUuid controlCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("f000129a-0451-4000-b000-000000000000"));
}
// Notifies the 20-byte sample packets.
inline QBluetoothUuid dataCharacteristic()
{
    return QBluetoothUuid(QStringLiteral("f0001299-0451-4000-b000-000000000000"));
}
inline QBluetoothUuid notifyDescriptor()
{
    return QBluetoothUuid(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
}
inline QBluetoothUuid batteryService()
{
    return QBluetoothUuid(QBluetoothUuid::ServiceClassUuid::BatteryService);
}
inline QBluetoothUuid batteryLevelCharacteristic()
{
    return QBluetoothUuid(QBluetoothUuid::CharacteristicType::BatteryLevel);
}

inline QByteArray notificationsOn() { return QByteArray("\x01\x00", 2); }
inline QByteArray notificationsOff() { return QByteArray("\x00\x00", 2); }
inline QByteArray stopCommand() { return QByteArray("\x00\x00", 2); }
// Mode 2 selects the 6x3 frame layout; the rate code is the rate / 125.
inline QByteArray startCommand(int mode, int rateCode)
{
    QByteArray command(2, '\0');
    command[0] = char(mode);
    command[1] = char(rateCode);
    return command;
}

constexpr int BaseRate = 125;

} // namespace KelvoraProtocol
