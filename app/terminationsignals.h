#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into a Qt signal on the main
// thread, so that a stop asked by a service manager, a test, Ctrl+C, Ctrl+\
// or a closed terminal leaves the event loop the ordinary way and start-up's
// shutdown closes the recordings and releases the instance lock. The
// handler only writes the signal number into a socket pair (the one thing
// a signal handler may safely do); a socket notifier reads it in the event
// loop. Unix only; elsewhere it never fires.
//
// One instance per process; lives on the main thread.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // (Re)installs the handlers. The web engine's runtime may reset signal
    // dispositions to their defaults when it starts, so start-up calls this
    // again once the window (and with it the web engine) is up.
    bool install();

    // A signal arrived (also before the event loop ran).
    bool received() const { return m_received != 0; }
    int lastSignal() const { return m_received; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};
