#pragma once

#include <QString>

// Path of the application settings file; the shell sets it at start-up before
// any settings object exists. Empty at program start.
extern QString settingsFilePath;

// settingsFilePath, or Settings.xml in the application's local data folder
// while it is empty, so that nothing is ever written to the file-system root.
QString effectiveSettingsFilePath();
