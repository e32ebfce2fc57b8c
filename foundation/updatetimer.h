#pragma once

#include <QObject>

class QTimer;

// Coalesces a burst of change notices into one update(): each of the first
// maxUpdates - 1 notices since the last update postpones it by timeout ms,
// later ones leave the timer to run out. update() is emitted from the event
// loop of the owning thread.
class UpdateTimer : public QObject
{
    Q_OBJECT

public:
    UpdateTimer(uchar timeout, uchar maxUpdates, QObject* parent = nullptr);

    void setTimeout(uchar timeout);
    void setMaxUpdates(uchar maxUpdates);
    uchar getTimeout() const { return m_timeout; }
    uchar getMaxUpdates() const { return m_maxUpdates; }

    void setInfoValue(int value) { m_infoValue = value; }
    int getInfoValue() const { return m_infoValue; }
    void setInfoObject(QObject* object) { m_infoObject = object; }
    QObject* getInfoObject() const { return m_infoObject; }

    bool isActive() const;

signals:
    void update();

public slots:
    void start();
    void restartTimer();
    void cancel();
    void timerTimeout();

private:
    void initTimer();

    QTimer* m_timer = nullptr;
    uchar m_maxUpdates = 0;
    uchar m_count = 0;
    uchar m_timeout = 0;
    int m_infoValue = 0;
    QObject* m_infoObject = nullptr;
};
