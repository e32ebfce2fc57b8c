/*
 * Keeps the system awake by calling the backend's keepAwake() on each tick of a repeating timer,
 * which is created on first use. Stopping, also done by the destructor, halts the timer and calls
 * release().
 */
#include "oshelper.h"

#include <QTimer>

OSHelper::OSHelper(QObject* parent, std::unique_ptr<KeepAwake> backend)
    : QObject(parent), m_backend(backend ? std::move(backend) : KeepAwake::createDefault())
{
}

OSHelper::~OSHelper()
{
    stopKeepingScreenAwake();
}

void OSHelper::keepScreenAwake()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(RenewIntervalMs);
        connect(m_timer, &QTimer::timeout, this, &OSHelper::renew);
    }
    m_timer->start();
}

void OSHelper::stopKeepingScreenAwake()
{
    if (m_timer)
        m_timer->stop();
    m_backend->release();
}

void OSHelper::renew()
{
    m_backend->keepAwake();
}
