#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// A worker thread running a polling loop around an overridable processing
// step. Its flags are shared with the controlling thread and only gate the
// next iteration. Destroying a running OvThread stops the loop and waits for
// it; a subclass whose process() uses its own members must call
// stopAndWait() in its own destructor, before those members go.
class OvThread : public QThread
{
    Q_OBJECT

public:
    explicit OvThread(QObject* parent = nullptr);
    ~OvThread() override;

    // Sets working and starts the thread (priority inherited).
    void init();
    // As init(), then switches processing on.
    void initAndStart();
    // Calls endwork(), then lets the loop end at its next test.
    void finish();
    // finish(), then waits until the thread has ended (not from the thread itself).
    void stopAndWait();

    void setIsProcessing(bool processing) { m_processing = processing; }
    void startProcessing() { m_processing = true; }
    void stopProcessing() { m_processing = false; }
    bool isProcessing() const { return m_processing; }
    bool isWorking() const { return m_working; }
    bool isCurrentlyProcessing() const { return m_currentlyProcessing; }

signals:
    void idle();

public slots:
    virtual void startwork();
    virtual void process() = 0;
    virtual void endwork();

protected:
    void run() override;

    std::atomic<bool> m_pauseAfterProcessing{true};
    std::atomic<int> m_pauseLengthMs{10};
    std::atomic<int> m_idleSleepMs{100};

private:
    void sleepUnlessStopped(int ms);

    std::atomic<bool> m_processing{false};
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_currentlyProcessing{false};
    // Guards the decision to leave the loop against a concurrent init(), so
    // that a quick finish()/init() pair never leaves a working thread dead.
    std::mutex m_stateMutex;
    std::condition_variable m_wake;
    bool m_loopActive = false;
};
