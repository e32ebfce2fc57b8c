#pragma once

#include "keepawake.h"

#include <QObject>

#include <memory>

class QTimer;

// Keeps the display and the system awake while the program runs: every 10 s
// it renews the platform's keep-awake request. Lives on the main thread.
class OSHelper : public QObject
{
    Q_OBJECT

public:
    static constexpr int RenewIntervalMs = 10000;

    // Without a backend the platform's own is used.
    explicit OSHelper(QObject* parent = nullptr, std::unique_ptr<KeepAwake> backend = nullptr);
    ~OSHelper() override;

    // Starts (or restarts) the renewal timer; the first request is made when
    // the first interval has passed.
    void keepScreenAwake();
    // Stops renewing and withdraws the request where the platform allows it.
    void stopKeepingScreenAwake();

private:
    void renew();

    std::unique_ptr<KeepAwake> m_backend;
    QTimer* m_timer = nullptr;
};
