#pragma once

#include "abstractfilter.h"
#include "montagechannel.h"

#include <QList>

// Builds the filter chain of one montage channel in its fixed order: high-pass,
// low-pass, notch, second notch, each only when its frequency is above zero. A
// filter the rate cannot carry (frequency at or above fs/2, or not finite) is left
// out with a console line instead of diverging. The caller owns the filters.
class FilterChain
{
public:
    static constexpr float NotchBandwidth = 1.0f;

    // `owner` (a core's name, say) starts the console lines, so they tell whose
    // chain it was.
    static QList<AbstractFilter*> build(const MontageChannel& channel, float fs, bool useFir,
                                        const QString& owner = QString());
};
