#pragma once

#include <QObject>

// Announces that a page told the window it has loaded (BackEnd::callLoaded).
// One instance, created on first use, lives until the program ends; main
// thread.
class BackEndHelper : public QObject
{
    Q_OBJECT

public:
    static BackEndHelper* instance();

signals:
    void pageLoaded();

private:
    BackEndHelper() = default;
};
