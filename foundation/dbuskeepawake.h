#pragma once

#include "keepawake.h"

#include <QString>

// Holds one org.freedesktop.ScreenSaver inhibit while awake is wanted. With
// no session bus or no screensaver service it logs once and does nothing.
// Lives on the main thread.
class DBusKeepAwake : public KeepAwake
{
public:
    explicit DBusKeepAwake(QString reason = QStringLiteral("Keeping the display awake while the application runs"));
    ~DBusKeepAwake() override;

    void keepAwake() override;
    void release() override;

    bool isInhibiting() const { return m_cookie != 0; }

private:
    QString m_reason;
    unsigned m_cookie = 0;
    bool m_reportedUnavailable = false;
};
