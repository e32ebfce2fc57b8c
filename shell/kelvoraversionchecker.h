#pragma once

#include "connectionhelper.h"
#include "versioninfo.h"

#include <QObject>

// The application's handle on the process-wide VersionChecker: points it at
// the version service the application uses, switches the periodic check on
// and re-emits every answer. Main thread.
class KelvoraVersionChecker : public QObject
{
    Q_OBJECT

public:
    // A non-empty url becomes the checker's address.
    explicit KelvoraVersionChecker(QString url, QObject* parent = nullptr);

    VersionInfo lastVersion() const { return m_last; }

public slots:
    void enableCheckTimer(bool enable = true, int timeSeconds = 30);

signals:
    void foundNewVersion(VersionInfo info);

private:
    ConnectionHelper m_connections;
    VersionInfo m_last;
};
