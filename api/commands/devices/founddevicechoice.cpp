#include "founddevicechoice.h"

namespace {

int refuse(QJsonObject& result, const QString& text)
{
    result.insert(QStringLiteral("error"), text);
    return -1;
}

} // namespace

int chooseFoundDevice(const QList<DeviceInfo>& found, const QString& key, const QString& value,
                      NegativeDeviceIndex negative, QJsonObject& result)
{
    if (found.isEmpty())
        return refuse(result, QStringLiteral("There are no devices to choose from"));

    if (key == QLatin1String("id")) {
        int index = value.toInt(); // 0 when the text is not a number
        if (index < 0) {
            if (negative == NegativeDeviceIndex::Refuse)
                return refuse(result, QStringLiteral("Index must be greater than zero"));
            index = 0;
        }
        if (index >= found.size())
            return refuse(result, QStringLiteral("Index is out of range"));
        return index;
    }

    if (value.size() < 2)
        return refuse(result, QStringLiteral("Provided serial number is too short"));
    // The name is searched, not the serial-number field: headsets advertise
    // their serial number as part of their name.
    for (int i = 0; i < found.size(); ++i) {
        if (found.at(i).name.contains(value, Qt::CaseInsensitive))
            return i;
    }
    return refuse(result, QStringLiteral("Device with serial number '") + value + QStringLiteral("' not found"));
}
