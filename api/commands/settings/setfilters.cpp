#include "setfilters.h"

#include "applicationcontext.h"
#include "basedudedecorenodecommand.h"
#include "filtervalues.h"
#include "kelvorasettings.h"

bool SetFilters::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    DudedeCore* core = context()->core(0);
    if (!core) {
        result.insert(QStringLiteral("error"), BaseDudedeCoreNodeCommand::noSuchNodeText());
        return false;
    }
    FilterValues{40.0f, 2.0f, 50.0f, 0.0f}.applyTo(core);
    const FilterValues applied = FilterValues::of(core);
    applied.writeTo(result);
    if (KelvoraSettings* settings = context()->settings()) {
        settings->setLPF(applied.lpf);
        settings->setHPF(applied.hpf);
        settings->setBSF(applied.bsf);
        settings->setBSF2(applied.bsf2);
    }
    return true;
}

QString SetFilters::getDescription() const
{
    return tr("Sets the filters of the first node to 40 Hz low-pass, 2 Hz high-pass, 50 Hz band-stop and no "
              "second band-stop, and stores them in the settings");
}

QMap<QString, QString> SetFilters::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("LPF"), tr("Low-pass frequency in Hz")},
        {QStringLiteral("HPF"), tr("High-pass frequency in Hz")},
        {QStringLiteral("BSF"), tr("Band-stop frequency in Hz")},
        {QStringLiteral("BSF2"), tr("Second band-stop frequency in Hz")},
    });
}
