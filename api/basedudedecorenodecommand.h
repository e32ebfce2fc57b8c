#pragma once

#include "dataservercommand.h"

class DudedeCore;

// The base of the commands that address one processing core ("node"). The
// optional argument "node" (base-10, 0 when absent or not a number) picks the
// core through the application context; the flags given at construction add
// the device and grab-mode checks. The checks run in this order and the first
// refusal ends the request with "result" false:
//   1. no core of that index:                  noSuchNodeText()
//   2. NeedsDevice and no started device:      deviceNotConnectedText()
//   3. NeedsGrabMode and grab mode off:        grabModeOffText()
// Then processNodeCommand (request without body) or processNodeCommandWithBody
// (request with body) runs; the latter answers false without a text unless a
// command overrides it. Lives on the main thread.
class BaseDudedeCoreNodeCommand : public DataServerCommand
{
    Q_OBJECT
public:
    enum Flag : unsigned {
        NoChecks = 0,
        NeedsDevice = 1u << 0,
        NeedsGrabMode = 1u << 1,
    };

    // A node command without checks (the "node" argument only).
    explicit BaseDudedeCoreNodeCommand(ApplicationContext* context, QObject* parent = nullptr,
                                       HTWSCommandCategory* category = nullptr);
    // flags: NeedsDevice, NeedsGrabMode, or both or-ed together.
    BaseDudedeCoreNodeCommand(unsigned flags, ApplicationContext* context, QObject* parent = nullptr,
                              HTWSCommandCategory* category = nullptr);

    bool needsDevice() const { return m_needsDevice; }
    bool needsGrabMode() const { return m_needsGrabMode; }

    // Resolve the node, run the checks, then the node operation below.
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) final;
    bool processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                QByteArray& body) final;

    // The node index that "node" asks for: 0 without the key or when its text
    // is not a base-10 whole number.
    static int nodeIndex(const QMap<QString, QString>& args);

    // The refusal texts, exactly as clients see them.
    static QString noSuchNodeText();
    static QString deviceNotConnectedText();
    static QString grabModeOffText();

    // Each writes its refusal text under "error" and returns true when it
    // refuses; returns false and writes nothing otherwise.
    static bool checkDeviceStarted(DudedeCore* core, QJsonObject& result);
    static bool checkDataGrabMode(DudedeCore* core, QJsonObject& result);

protected:
    // The command's work on the checked core. Defaults: false, nothing written.
    virtual bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                    QMap<QString, QString>& args);
    virtual bool processNodeCommandWithBody(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                            QMap<QString, QString>& args, QByteArray& body);

    // The core that "node" names, or null after writing noSuchNodeText().
    DudedeCore* resolveNode(const QMap<QString, QString>& args, QJsonObject& result) const;

private:
    // Resolves the node and runs the flag checks: the core, or null after a refusal.
    DudedeCore* checkedCore(const QMap<QString, QString>& args, QJsonObject& result) const;

    const bool m_needsDevice;
    const bool m_needsGrabMode;
};
