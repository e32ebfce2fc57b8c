#include "currentdeviceinfo.h"

#include "devicestatus.h"

bool CurrentDeviceInfo::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                           QMap<QString, QString>&)
{
    return buildDeviceStatus(core, result);
}

QString CurrentDeviceInfo::getDescription() const
{
    return tr("The state of the node's device: channels, rate, signal quality, filters and recording; the "
              "result is true while a device delivers data");
}

QMap<QString, QString> CurrentDeviceInfo::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("node"), tr("Index of the processing core (default 0)")}});
}

QMap<QString, QString> CurrentDeviceInfo::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("searching"), tr("Whether a device search runs")},
        {QStringLiteral("currentChannels"), tr("Number of montage channels")},
        {QStringLiteral("currentFrequency"), tr("Sampling rate of the device in Hz")},
        {QStringLiteral("currentChannelsNames"), tr("Names of the montage channels")},
        {QStringLiteral("quality"), tr("Signal quality per channel in percent (below 20 bad, above 90 good)")},
        {QStringLiteral("LPF"), tr("Low-pass frequency in Hz (0: off)")},
        {QStringLiteral("HPF"), tr("High-pass frequency in Hz (0: off)")},
        {QStringLiteral("BSF"), tr("Band-stop frequency in Hz (0: off)")},
        {QStringLiteral("BSF2"), tr("Second band-stop frequency in Hz, only when on")},
        {QStringLiteral("isRecording"), tr("Whether a recording runs")},
        {QStringLiteral("recordDuration"), tr("Seconds recorded so far, only while recording")},
        {QStringLiteral("recordName"), tr("The running recording's name: its path in the data folder without "
                                          "the ending, as \"records\" lists it; only while recording")},
        {QStringLiteral("recordPaused"), tr("Whether the running recording is paused, by any client or while its "
                                            "device reconnects; false while not recording")},
        {QStringLiteral("recordError"), tr("While not recording: why the last start, answered before it ran, "
                                           "did not start, or why the last recording ended early (\"Recording "
                                           "'NAME' ended early: writing NAME.edf failed: REASON\"); absent once "
                                           "a start succeeds")},
        {QStringLiteral("device"), tr("The running device: name, serialNumber, model, preferredChannelCount, "
                                      "maxChannels, battery")},
    });
}
