#include "builtinalgorithms.h"

#include "custommathalgorithm.h"
#include "customrhythmalgorithm.h"

namespace BuiltInAlgorithms {

namespace {

CustomBCIAlgorithm* hiddenBand(const char* name, double low, double high, const char* channels)
{
    auto* band = new CustomRhythmAlgorithm(QString::fromLatin1(name), QStringLiteral("#FFF"), low, high,
                                           QString::fromLatin1(channels), CustomRhythmAlgorithm::Calculate_Average);
    band->setVisibleToControl(false);
    return band;
}

CustomBCIAlgorithm* percentIndex(const char* name, const char* color, const char* formula)
{
    auto* index = new CustomMathAlgorithm(QString::fromLatin1(name), QString::fromLatin1(color),
                                          QString::fromLatin1(formula));
    index->setMinMax(0.0, 100.0);
    return index;
}

} // namespace

QList<CustomBCIAlgorithm*> create()
{
    return {
        hiddenBand("smr1", 12.5, 15.0, "T3,T4"),
        hiddenBand("beta1", 13.0, 18.0, "F3,F4,Fp1,Fp2"),
        // The same band as beta1, on the temporal channels.
        hiddenBand("theta1", 13.0, 18.0, "T3,T4"),
        // A montage without T3 and T4 has no theta1 share: the ratio is 0 then,
        // never a division by zero.
        percentIndex("attention", "#811fe3", "theta1 > 0 ? 100*beta1/theta1 : 0"),
        percentIndex("smr", "#d2810d", "10*smr1"),
    };
}

} // namespace BuiltInAlgorithms
