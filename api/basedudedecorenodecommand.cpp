#include "basedudedecorenodecommand.h"

#include "applicationcontext.h"
#include "dudedecore.h"

BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand(ApplicationContext* context, QObject* parent,
                                                     HTWSCommandCategory* category)
    : BaseDudedeCoreNodeCommand(NoChecks, context, parent, category)
{
}

BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand(unsigned flags, ApplicationContext* context, QObject* parent,
                                                     HTWSCommandCategory* category)
    : DataServerCommand(context, parent, category)
    , m_needsDevice((flags & NeedsDevice) != 0)
    , m_needsGrabMode((flags & NeedsGrabMode) != 0)
{
}

QString BaseDudedeCoreNodeCommand::noSuchNodeText()
{
    return QStringLiteral("This node index does not exist");
}

QString BaseDudedeCoreNodeCommand::deviceNotConnectedText()
{
    return QStringLiteral("Device is not connected");
}

QString BaseDudedeCoreNodeCommand::grabModeOffText()
{
    return QStringLiteral("For general optimisation this data is available in data grab mode only. "
                          "Use command 'enableDataGrabMode' to start grabbing data history");
}

int BaseDudedeCoreNodeCommand::nodeIndex(const QMap<QString, QString>& args)
{
    const auto it = args.constFind(QStringLiteral("node"));
    if (it == args.cend())
        return 0;
    bool ok = false;
    const int index = it.value().toInt(&ok, 10);
    return ok ? index : 0;
}

DudedeCore* BaseDudedeCoreNodeCommand::resolveNode(const QMap<QString, QString>& args, QJsonObject& result) const
{
    DudedeCore* core = context() ? context()->core(nodeIndex(args)) : nullptr;
    if (!core)
        result.insert(QStringLiteral("error"), noSuchNodeText());
    return core;
}

bool BaseDudedeCoreNodeCommand::checkDeviceStarted(DudedeCore* core, QJsonObject& result)
{
    if (core && core->isDeviceStarted())
        return false;
    result.insert(QStringLiteral("error"), deviceNotConnectedText());
    return true;
}

bool BaseDudedeCoreNodeCommand::checkDataGrabMode(DudedeCore* core, QJsonObject& result)
{
    if (core && core->isDataGrabModeEnabled())
        return false;
    result.insert(QStringLiteral("error"), grabModeOffText());
    return true;
}

DudedeCore* BaseDudedeCoreNodeCommand::checkedCore(const QMap<QString, QString>& args, QJsonObject& result) const
{
    DudedeCore* core = resolveNode(args, result);
    if (!core)
        return nullptr;
    if (m_needsDevice && checkDeviceStarted(core, result))
        return nullptr;
    if (m_needsGrabMode && checkDataGrabMode(core, result))
        return nullptr;
    return core;
}

bool BaseDudedeCoreNodeCommand::processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    DudedeCore* core = checkedCore(args, result);
    return core && processNodeCommand(core, referrer, result, args);
}

bool BaseDudedeCoreNodeCommand::processCommandWithBody(Referrer referrer, QJsonObject& result,
                                                       QMap<QString, QString>& args, QByteArray& body)
{
    DudedeCore* core = checkedCore(args, result);
    return core && processNodeCommandWithBody(core, referrer, result, args, body);
}

bool BaseDudedeCoreNodeCommand::processNodeCommand(DudedeCore*, Referrer, QJsonObject&, QMap<QString, QString>&)
{
    return false;
}

bool BaseDudedeCoreNodeCommand::processNodeCommandWithBody(DudedeCore*, Referrer, QJsonObject&,
                                                           QMap<QString, QString>&, QByteArray&)
{
    return false;
}
