#include "kelvoradataserver.h"

#include "applicationcontext.h"
#include "kelvorasettings.h"

#include "commands/data/bci.h"
#include "commands/data/bcis.h"
#include "commands/data/concentration.h"
#include "commands/data/concentrationhistory.h"
#include "commands/data/controloptions.h"
#include "commands/data/disabledatagrabmode.h"
#include "commands/data/enabledatagrabmode.h"
#include "commands/data/filtereddata.h"
#include "commands/data/getspectrum.h"
#include "commands/data/grabfiltereddata.h"
#include "commands/data/grabrawdata.h"
#include "commands/data/grabspectrum.h"
#include "commands/data/lastspectrum.h"
#include "commands/data/meditation.h"
#include "commands/data/meditationhistory.h"
#include "commands/data/rawdata.h"
#include "commands/data/rhythms.h"
#include "commands/data/rhythmshistory.h"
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
        &make<Meditation>,
        &make<MeditationHistory>,
        &make<Concentration>,
        &make<ConcentrationHistory>,
        &make<BCI>,
        &make<BCIs>,
        &make<EnableDataGrabMode>,
        &make<DisableDataGrabMode>,
        &make<FilteredData>,
        &make<GrabFilteredData>,
        &make<RawData>,
        &make<GrabRawData>,
        &make<Rhythms>,
        &make<RhythmsHistory>,
        &make<LastSpectrum>,
        &make<GrabSpectrum>,
        &make<GetSpectrum>,
        &make<Version>,
        &make<ControlOptions>,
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
