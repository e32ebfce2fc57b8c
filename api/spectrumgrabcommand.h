#pragma once

#include "basedudedecorenodecommand.h"

#include <QMap>
#include <QString>

// The base of the spectrum commands: the subclass writes "spectrum", this
// base adds the five spectrum parameters ("frequencyStepHz", "windowSeconds",
// "windowStepSeconds", "hanningPercent", "deviceFrequencyHz"). Checks:
// NeedsDevice, then (while checkGrabMode() is set, the default) grab mode.
// Lives on the main thread.
class SpectrumGrabCommand : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    explicit SpectrumGrabCommand(ApplicationContext* context, QObject* parent = nullptr,
                                 HTWSCommandCategory* category = nullptr);

    bool checkGrabMode() const { return m_checkGrabMode; }

    // getSpectrumReturnsDescriptions() with the five parameters.
    QMap<QString, QString> getReturnsDescriptions() const final;

protected:
    void setCheckGrabMode(bool on) { m_checkGrabMode = on; }

    // Writes "spectrum" from a copy the core made under its lock (a take
    // advances referrer.reader()'s position); false to refuse.
    virtual bool getSpectrum(DudedeCore* core, Referrer referrer, QJsonObject& result) = 0;
    // The descriptions of what getSpectrum writes.
    virtual QMap<QString, QString> getSpectrumReturnsDescriptions() const;

    bool processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                            QMap<QString, QString>& args) override;

    // Descriptions of the five parameter keys.
    const QMap<QString, QString> parameterDescriptions;
    // Appended to the descriptions of the commands that need grab mode.
    const QString grabModeNote;

private:
    bool m_checkGrabMode = true;
};
