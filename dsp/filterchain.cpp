/*
 * Each of the four frequency settings is tested with wanted, and the matching filter is built and
 * handed to append, which keeps it only if the filter reports itself valid. passBand chooses
 * between the two high- and low-pass designs, while both notches are NotchFilter objects with the
 * shared bandwidth. Rejected filters are deleted and reported on the console.
 */
#include "filterchain.h"

#include "butterworthfilter.h"
#include "firfilter.h"
#include "globalconsole.h"
#include "notchfilter.h"

#include <cmath>

namespace {

bool wanted(double f)
{
    // Zero (or below) means "no filter"; NaN is no setting anyone can mean, so it
    // is reported rather than silently taken for "none".
    return f > 0.0 || std::isnan(f);
}

// Takes ownership of filter: it ends up either in chain or deleted here, so the caller must not
// touch the pointer afterwards.
void append(QList<AbstractFilter*>& chain, AbstractFilter* filter, const char* what,
            const MontageChannel& channel, double f, float fs, const QString& owner)
{
    if (filter->isValid()) {
        chain.append(filter);
        return;
    }
    delete filter;
    // The limit comes from the rate: fs = 250 gives "needs 0 < f < 125 Hz", with f printed as it
    // was passed.
    const QString line = QStringLiteral("Filter left out on channel %1: %2 at %3 Hz needs 0 < f < %4 Hz")
                             .arg(channel.name, QLatin1String(what))
                             .arg(f)
                             .arg(double(fs) * 0.5);
    // With an owner, the owner's name and one space come before the line.
    GlobalConsole::writeLine(owner.isEmpty() ? line : owner + u' ' + line);
}

// Both designs get f as a float; the Butterworth constructor receives it twice, as both band
// edges.
AbstractFilter* passBand(AbstractFilter::FilterTypeEnum type, int order, float fs, double f, bool useFir)
{
    if (useFir)
        return new FIRfilter(type, FIRfilter::Rectangular, order, fs, float(f));
    return new ButterworthFilter(type, order, fs, float(f), float(f));
}

} // namespace

// The checks are independent, so any subset of the four filters may appear; an empty list leaves
// the channel unfiltered.
QList<AbstractFilter*> FilterChain::build(const MontageChannel& channel, float fs, bool useFir,
                                          const QString& owner)
{
    QList<AbstractFilter*> chain;
    if (wanted(channel.hp))
        append(chain, passBand(AbstractFilter::HighPass, channel.hpOrder, fs, channel.hp, useFir), "high-pass",
               channel, channel.hp, fs, owner);
    if (wanted(channel.lp))
        append(chain, passBand(AbstractFilter::LowPass, channel.lpOrder, fs, channel.lp, useFir), "low-pass",
               channel, channel.lp, fs, owner);
    if (wanted(channel.bs))
        append(chain, new NotchFilter(fs, float(channel.bs), NotchBandwidth), "notch", channel, channel.bs, fs,
               owner);
    if (wanted(channel.bs2))
        append(chain, new NotchFilter(fs, float(channel.bs2), NotchBandwidth), "second notch", channel,
               channel.bs2, fs, owner);
    return chain;
}
