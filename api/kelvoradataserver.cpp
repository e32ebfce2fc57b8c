#include "kelvoradataserver.h"

#include "applicationcontext.h"
#include "dudedecore.h"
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
#include "commands/devices/currentdeviceinfo.h"
#include "commands/devices/currentdevicesinfo.h"
#include "commands/devices/devicecount.h"
#include "commands/devices/getdeviceinfo.h"
#include "commands/devices/getfavoritedevicename.h"
#include "commands/devices/listdevices.h"
#include "commands/devices/makefavorite.h"
#include "commands/devices/setmontage.h"
#include "commands/devices/startdevice.h"
#include "commands/devices/startsearch.h"
#include "commands/devices/stopsearch.h"
#include "commands/records/addedfannotation.h"
#include "commands/records/addfiletorecord.h"
#include "commands/records/addlogitem.h"
#include "commands/records/continuerecord.h"
#include "commands/records/getuserrecords.h"
#include "commands/records/pauserecord.h"
#include "commands/records/records.h"
#include "commands/records/startrecord.h"
#include "commands/records/stoprecord.h"
#include "commands/settings/getallsettings.h"
#include "commands/settings/getdatastoragetime.h"
#include "commands/settings/getfilters.h"
#include "commands/settings/getsettings.h"
#include "commands/settings/setbsf.h"
#include "commands/settings/setdatastoragetime.h"
#include "commands/settings/setfilters.h"
#include "commands/settings/sethpf.h"
#include "commands/settings/setlpf.h"
#include "commands/settings/setsettings.h"
#include "commands/system/close.h"
#include "commands/system/gamemanage.h"
#include "commands/system/openlink.h"
#include "commands/system/screeninfo.h"
#include "commands/system/usermanage.h"
#include "commands/system/version.h"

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
        &make<SetDataStorageTime>,
        &make<GetDataStorageTime>,
        &make<GetFilters>,
        &make<SetFilters>,
        &make<SetLPF>,
        &make<SetBSF>,
        &make<SetHPF>,
        &make<FilteredData>,
        &make<GrabFilteredData>,
        &make<RawData>,
        &make<GrabRawData>,
        &make<AddEDFAnnotation>,
        &make<Rhythms>,
        &make<RhythmsHistory>,
        &make<LastSpectrum>,
        &make<GrabSpectrum>,
        &make<GetSpectrum>,
        &make<StartRecord>,
        &make<StopRecord>,
        &make<PauseRecord>,
        &make<ContinueRecord>,
        &make<AddFileToRecord>,
        &make<GetUserRecords>,
        &make<Records>,
        &make<StartSearch>,
        &make<StopSearch>,
        &make<ListDevices>,
        &make<DeviceCount>,
        &make<GetDeviceInfo>,
        &make<StartDevice>,
        &make<CurrentDeviceInfo>,
        &make<CurrentDevicesInfo>,
        &make<MakeFavorite>,
        &make<GetFavoriteDeviceName>,
        &make<SetMontage>,
        &make<Version>,
        &make<ControlOptions>,
        &make<Close>,
        &make<AddLogItem>,
        &make<ScreenInfo>,
        &make<GetAllSettings>,
        &make<GetSettings>,
        &make<SetSettings>,
        &make<UserManage>,
        &make<GameManage>,
        &make<OpenLink>,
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

    // A closed connection's position in the cores' grab stores holds nothing back any more.
    connect(this, &HTWSServer::readerClosed, this, [context](quint64 reader) {
        for (int slot = 0; slot < context->coreCount(); ++slot)
            if (DudedeCore* core = context->core(slot))
                core->releaseReader(reader);
    });
}
