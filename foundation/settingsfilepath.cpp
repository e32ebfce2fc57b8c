/*
 * Gives the path set at start-up, or Settings.xml in the application's local data folder while
 * none is set.
 */
#include "settingsfilepath.h"

#include <QStandardPaths>

QString settingsFilePath;

QString effectiveSettingsFilePath()
{
    if (!settingsFilePath.isEmpty())
        return settingsFilePath;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Settings.xml");
}
