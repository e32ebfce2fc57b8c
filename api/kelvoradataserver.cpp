#include "kelvoradataserver.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"

#include "commands/records/addedfannotation.h"
#include "commands/records/addfiletorecord.h"
#include "commands/records/addlogitem.h"
#include "commands/records/continuerecord.h"
#include "commands/records/getuserrecords.h"
#include "commands/records/pauserecord.h"
#include "commands/records/records.h"
#include "commands/records/startrecord.h"
#include "commands/records/stoprecord.h"
#include "commands/version.h"

namespace {

template <class Command>
HTWSCommand* make(ApplicationContext* context, QObject* parent)
{
    return new Command(context, parent);
}

} // namespace

const QList<KelvoraDataServer::CommandFactory>& KelvoraDataServer::commandTable()
{
    static const QList<CommandFactory> table = {
        &make<AddEDFAnnotation>,
        &make<StartRecord>,
        &make<StopRecord>,
        &make<PauseRecord>,
        &make<ContinueRecord>,
        &make<AddFileToRecord>,
        &make<GetUserRecords>,
        &make<Records>,
        &make<Version>,
        &make<AddLogItem>,
    };
    return table;
}

KelvoraDataServer::KelvoraDataServer(ApplicationContext* context, int httpPort, int webSocketPort, QString webFolder,
                                     QObject* parent, const ServerLimits& limits)
    : HTWSServer(httpPort, webSocketPort, std::move(webFolder), QStringLiteral("KV"), parent, limits)
    , m_context(context)
{
    // Read at every check, so a changed setting takes effect at once.
    accessPolicy().setTokenSource([context] {
        const KelvoraSettings* settings = context->settings();
        return settings ? settings->getRemoteAccessToken() : QString();
    });
    accessPolicy().setPlatformPageSource([context] {
        const KelvoraSettings* settings = context->settings();
        return settings ? settings->getTessarineServer() : QString();
    });

    for (CommandFactory factory : commandTable())
        commands.append(factory(context, this));
    updateCommandReference();
}
