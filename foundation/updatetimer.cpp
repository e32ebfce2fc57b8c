/*
 * Restarts a repeating QTimer on each notice until the notice count reaches maxUpdates. The first
 * timeout stops the timer, clears the count and emits update().
 */
#include "updatetimer.h"

#include <QTimer>

UpdateTimer::UpdateTimer(uchar timeout, uchar maxUpdates, QObject* parent)
    : QObject(parent), m_maxUpdates(maxUpdates), m_timeout(timeout)
{
    initTimer();
}

void UpdateTimer::initTimer()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        // Queued, so timerTimeout runs as a posted event of this thread.
        connect(m_timer, &QTimer::timeout, this, &UpdateTimer::timerTimeout, Qt::QueuedConnection);
    }
    m_timer->stop();
    m_timer->setInterval(m_timeout);
}

void UpdateTimer::setTimeout(uchar timeout)
{
    m_timeout = timeout;
    initTimer();
}

void UpdateTimer::setMaxUpdates(uchar maxUpdates)
{
    m_maxUpdates = maxUpdates;
}

bool UpdateTimer::isActive() const
{
    return m_timer->isActive();
}

void UpdateTimer::start()
{
    // The count saturates instead of wrapping, so an endless burst never
    // starts postponing the update again.
    if (m_count < 255)
        ++m_count;
    // For example, with maxUpdates 3, the first two notices restart the timer, and from the third
    // on it is left to run out.
    if (m_count >= m_maxUpdates)
        return;
    m_timer->start();
}

void UpdateTimer::restartTimer()
{
    m_timer->start();
}

void UpdateTimer::cancel()
{
    // The count is kept, so later notices still count towards maxUpdates.
    m_timer->stop();
}

void UpdateTimer::timerTimeout()
{
    m_timer->stop();
    m_count = 0;
    emit update();
}
