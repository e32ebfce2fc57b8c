#include "devicestatus.h"

#include "dudedecore.h"
#include "htwscommand.h"

#include <QJsonArray>

bool buildDeviceStatus(DudedeCore* core, QJsonObject& status)
{
    const QStringList names = core->getCurrentMontageChannelNames();
    const QList<int> quality = core->getSignalQuality();
    float lpf = 0.0f;
    float hpf = 0.0f;
    float bsf = 0.0f;
    float bsf2 = 0.0f;
    core->getFilters(lpf, hpf, bsf, bsf2);
    // One reading: a name and a time of two different recordings would look like a third.
    const DudedeCore::RecordingSnapshot recording = core->recordingSnapshot();
    const DeviceInfo device = core->getCurrentDevice();

    status.insert(QStringLiteral("searching"), core->isSearchingDevices());
    status.insert(QStringLiteral("currentChannels"), int(names.size()));
    status.insert(QStringLiteral("currentFrequency"), HTWSCommand::jsonNumber(core->getCurrentDeviceFrequency()));
    status.insert(QStringLiteral("currentChannelsNames"), QJsonArray::fromStringList(names));
    QJsonArray qualityArray;
    for (int q : quality)
        qualityArray.append(q);
    status.insert(QStringLiteral("quality"), qualityArray);
    status.insert(QStringLiteral("LPF"), HTWSCommand::jsonNumber(lpf));
    status.insert(QStringLiteral("HPF"), HTWSCommand::jsonNumber(hpf));
    status.insert(QStringLiteral("BSF"), HTWSCommand::jsonNumber(bsf));
    if (bsf2 > 0.0f)
        status.insert(QStringLiteral("BSF2"), HTWSCommand::jsonNumber(bsf2));
    status.insert(QStringLiteral("isRecording"), recording.recording);
    // Every client follows the one state, whoever paused (another page, a script, a lost device).
    status.insert(QStringLiteral("recordPaused"), recording.paused);
    if (recording.recording) {
        status.insert(QStringLiteral("recordDuration"),
                      HTWSCommand::jsonNumber(float(double(recording.positionMs) / 1000.0)));
        // Which recording runs, as the listing and the stop name it: a client tells a recording
        // started in its place (by another client or a script) from a stall of this one by it.
        status.insert(QStringLiteral("recordName"), recording.name);
    } else if (const QString failure = core->startFailure(); !failure.isEmpty()) {
        // A posted start failed after its answer, or a failed write ended the
        // recording: said until a start succeeds.
        status.insert(QStringLiteral("recordError"), failure);
    }
    QJsonObject deviceObject = device.toJson();
    deviceObject.remove(QStringLiteral("channelModes"));
    status.insert(QStringLiteral("device"), deviceObject);
    return core->isDeviceStarted();
}
