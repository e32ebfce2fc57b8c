#pragma once

#include <QString>
#include <QUrl>

class KelvoraSettings;

// The base address of the maker's cloud services (version check, front-end
// updates, accounts), e.g. "https://cloud.example.com". Taken, first match
// wins, from: the run's override (the environment variable KELVORA_CLOUD_URL,
// or the command-line option --cloud-url, or setOverride); the setting
// CloudServiceUrl of the settings that follow() was given; the default
// DefaultBase, a reserved name that fails at once without a network.
// Requests go only to https addresses, or to plain http on a loopback address
// (tests and local services). Main thread only.
class CloudAddress
{
public:
    static constexpr const char* DefaultBase = "https://cloud.kelvora.invalid";
    static constexpr const char* EnvironmentVariable = "KELVORA_CLOUD_URL";
    static constexpr const char* CommandLineOption = "--cloud-url";

    static QString base();
    // base() without a trailing "/" followed by the path ("/repo/ajax.php").
    static QString url(const QString& path);

    // The run's override (empty: none). The environment variable is read
    // once, at the first use of this class, unless an override was set.
    static void setOverride(const QString& base);
    static QString overrideBase();
    // Takes "--cloud-url URL" or "--cloud-url=URL" from a command line as the
    // run's override; false when the option is absent or has no value.
    static bool applyCommandLine(const QStringList& arguments);

    // Follows the settings' CloudServiceUrl (read now and on every change,
    // while the settings object lives).
    static void follow(KelvoraSettings* settings);

    // Whether a request may go to this address: https with a host, or http
    // to a loopback address (127.0.0.0/8, ::1, "localhost").
    static bool isAllowed(const QUrl& url);
    // Whether a link sent by the cloud may be opened: an https link whose
    // host is the cloud's host (ignoring case).
    static bool isCloudLink(const QUrl& link);
    // Opens a link the cloud sent (a release download) with the desktop's
    // default handler, only when isCloudLink; false when refused or when
    // nothing could open it. Needs a GUI application.
    static bool openCloudLink(const QString& link);
};
