#include "setmontage.h"

#include "dudedecore.h"

SetMontage::SetMontage(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NeedsDevice, context, parent, category)
{
}

bool SetMontage::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    if (core->isRecording()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Cannot change montage while recording is on"));
        return false;
    }
    const auto names = args.constFind(QStringLiteral("channelnames"));
    if (names == args.cend())
        return false;
    // Empty parts stay: "a,,b" names three channels, the middle one empty.
    return core->setMontageChannelNames(names->split(QLatin1Char(',')));
}

QString SetMontage::getDescription() const
{
    return tr("Renames the channels of the node's montage, one name per channel; not while recording");
}

QMap<QString, QString> SetMontage::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Index of the processing core (default 0)")},
        {QStringLiteral("channelnames"), tr("The new names, separated by commas, as many as there are channels")},
    });
}

QMap<QString, QString> SetMontage::getReturnsDescriptions() const
{
    return {};
}
