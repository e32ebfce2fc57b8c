#include "spectrumgrabcommand.h"

#include "dudedecore.h"

SpectrumGrabCommand::SpectrumGrabCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
    , parameterDescriptions(createArgs({
          {QStringLiteral("frequencyStepHz"), tr("Width of one spectrum bin, Hz")},
          {QStringLiteral("windowSeconds"), tr("Length of the spectrum window, seconds")},
          {QStringLiteral("windowStepSeconds"), tr("Step between two spectrum windows, seconds")},
          {QStringLiteral("hanningPercent"), tr("Share of the window that is tapered, percent")},
          {QStringLiteral("deviceFrequencyHz"), tr("Sampling rate of the device, Hz")},
      }))
    , grabModeNote(tr("Data grab mode should be enabled via 'EnableDataGrabCommand'"))
{
}

QMap<QString, QString> SpectrumGrabCommand::getReturnsDescriptions() const
{
    QMap<QString, QString> merged = getSpectrumReturnsDescriptions();
    merged.insert(parameterDescriptions);
    return merged;
}

QMap<QString, QString> SpectrumGrabCommand::getSpectrumReturnsDescriptions() const
{
    return {};
}

bool SpectrumGrabCommand::processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                             QMap<QString, QString>&)
{
    if (m_checkGrabMode && checkDataGrabMode(core, result))
        return false;
    if (!getSpectrum(core, referrer, result))
        return false;
    // Single-precision figures widened as they are (0.2f keeps all its digits).
    result.insert(QStringLiteral("frequencyStepHz"), jsonNumber(double(core->getSpectrumFrequencyStep())));
    result.insert(QStringLiteral("windowSeconds"), jsonNumber(double(core->getSpectrumWindowSeconds())));
    result.insert(QStringLiteral("windowStepSeconds"), jsonNumber(double(core->getSpectrumWindowStepSeconds())));
    result.insert(QStringLiteral("hanningPercent"), jsonNumber(double(core->getSpectrumHanningPercent())));
    result.insert(QStringLiteral("deviceFrequencyHz"), jsonNumber(double(core->getCurrentDeviceFrequency())));
    return true;
}
