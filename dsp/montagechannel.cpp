/*
 * Defines the field-by-field constructor; lpOrder, hpOrder, bs2, color and filterType keep their
 * defaults.
 */
#include "montagechannel.h"

MontageChannel::MontageChannel(QString name, int g1, int g2, double lp, double hp, double bs, double scale,
                               double visualScale, double offset)
    : g1(g1), g2(g2), lp(lp), hp(hp), bs(bs), scale(scale), visualScale(visualScale), offset(offset),
      name(std::move(name))
{
}
