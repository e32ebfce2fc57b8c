#include "ovthread.h"

#include <QCoreApplication>

OvThread::OvThread(QObject* parent) : QThread(parent) {}

OvThread::~OvThread()
{
    stopAndWait();
}

void OvThread::init()
{
    std::unique_lock lock(m_stateMutex);
    m_working = true;
    if (m_loopActive)
        return;
    m_loopActive = true;
    lock.unlock();
    QThread::wait(); // a previous run that has already left its loop
    start();
}

void OvThread::initAndStart()
{
    init();
    m_processing = true;
}

void OvThread::finish()
{
    endwork();
    std::unique_lock lock(m_stateMutex);
    m_working = false;
    m_wake.notify_all();
}

void OvThread::stopAndWait()
{
    {
        std::unique_lock lock(m_stateMutex);
        m_working = false;
        m_wake.notify_all();
    }
    if (QThread::currentThread() != this)
        QThread::wait();
}

void OvThread::startwork() {}
void OvThread::endwork() {}

void OvThread::sleepUnlessStopped(int ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(m_stateMutex);
    if (m_working)
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_working; });
}

void OvThread::run()
{
    startwork();
    for (;;) {
        {
            std::unique_lock lock(m_stateMutex);
            if (!m_working) {
                m_loopActive = false;
                return;
            }
        }
        const int pause = m_pauseLengthMs;
        if (m_processing) {
            m_currentlyProcessing = true;
            process();
            m_currentlyProcessing = false;
            if (m_pauseAfterProcessing && pause != 0) {
                sleepUnlessStopped(pause);
                QCoreApplication::processEvents(QEventLoop::AllEvents, pause);
            }
        } else {
            sleepUnlessStopped(m_idleSleepMs);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, pause);
        emit idle();
    }
}
