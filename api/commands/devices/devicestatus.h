#pragma once

#include <QJsonObject>

class DudedeCore;

// The device status of one core, as "currentdeviceinfo" and
// "currentdevicesinfo" answer it: "searching", "currentChannels",
// "currentFrequency", "currentChannelsNames", "quality", "LPF", "HPF", "BSF",
// "BSF2" (only when above 0), "isRecording", "recordPaused", "recordDuration"
// and "recordName" (only while recording), "recordError" (only while not
// recording, after a failure) and "device" (the current device without
// "channelModes"),
// written into `status`. Returns whether the core's device is started.
// Main thread; each reading takes the core's lock on its own.
bool buildDeviceStatus(DudedeCore* core, QJsonObject& status);
