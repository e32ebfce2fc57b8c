#include "ovthread.h"

#include <QCoreApplication>
#include <QMutexLocker>

OvThread::OvThread(QObject* parent) : QThread(parent) {}

OvThread::~OvThread()
{
    stopAndWait();
}

void OvThread::init()
{
    QMutexLocker lock(&m_stateMutex);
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
    QMutexLocker lock(&m_stateMutex);
    m_working = false;
    m_wake.wakeAll();
}

void OvThread::stopAndWait()
{
    {
        QMutexLocker lock(&m_stateMutex);
        m_working = false;
        m_wake.wakeAll();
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
    QMutexLocker lock(&m_stateMutex);
    if (m_working)
        m_wake.wait(&m_stateMutex, ms);
}

void OvThread::run()
{
    startwork();
    for (;;) {
        {
            QMutexLocker lock(&m_stateMutex);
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
